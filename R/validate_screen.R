# Checks of cox_screen().
#
# A screen has one row per subject in 'time', 'status' and 'base', and the
# candidates have one row per subject too unless 'ids' matches the subjects
# to the rows of the candidate source. The messages name the argument whose
# length disagrees with the reference: the candidates' rows when they set
# the number of subjects, 'time' otherwise.

# Matches a single string against its choices (partial matching allowed)
# and names the argument when it does not match.
screen_choice <- function(x, choices, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "), argument = name)
  i <- pmatch(x, choices)
  if (is.na(i))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "), ", not \"", x, "\"",
            argument = name)
  choices[i]
}


# The options of a screen that do not depend on the data.
check_screen_options <- function(mode, base, cores, cl, chunk_size, progress,
                                 p_adjust, estimates, missing, conf_level,
                                 out_file, test = "lr", refine = 1e-3,
                                 split = FALSE) {
  mode <- screen_choice(mode, c("alone", "added"), "mode")
  if (mode == "added" && is.null(base))
    qv_stop("mode \"added\" needs the base covariates in 'base'",
            argument = "base")
  if (!is.null(cl) && !inherits(cl, "cluster"))
    qv_stop("'cl' must be a cluster made by the parallel package ",
            "(for example parallel::makePSOCKcluster()), not ", class(cl)[1L],
            argument = "cl")
  if (!is.null(chunk_size))
    chunk_size <- check_count(chunk_size, "chunk_size", lower = 1L)
  if (!is.numeric(conf_level) || length(conf_level) != 1L ||
      !is.finite(conf_level) || conf_level <= 0 || conf_level >= 1)
    qv_stop("'conf_level' must be a single number between 0 and 1",
            argument = "conf_level")
  if (!is.null(out_file) && (!is.character(out_file) ||
                             length(out_file) != 1L || is.na(out_file) ||
                             !nzchar(out_file)))
    qv_stop("'out_file' must be a single file name", argument = "out_file")
  if (!is.numeric(refine) || length(refine) != 1L || is.na(refine) ||
      refine < 0 || refine > 1)
    qv_stop("'refine' must be a single number from 0 to 1, the score ",
            "p-value below which candidates are refitted",
            argument = "refine")
  if (!is.character(test) || length(test) != 1L || is.na(test) ||
      !test %in% c("lr", "score"))
    qv_stop("'test' must be \"lr\" or \"score\"",
            if (is.character(test) && length(test) == 1L && !is.na(test))
              paste0(", not \"", test, "\""),
            argument = "test")
  if (test == "score" && split)
    qv_stop("test = \"score\" takes a screen without 'strata' or 'entry': ",
            "its statistic is defined for one stratum of right-censored ",
            "follow-up; use test = \"lr\"", argument = "test")
  list(mode = mode,
       test = test,
       refine = as.double(refine),
       cores = check_count(cores, "cores", lower = 1L),
       cl = cl,
       chunk_size = chunk_size,
       progress = check_flag(progress, "progress"),
       p_adjust = screen_choice(p_adjust, p.adjust.methods, "p_adjust"),
       estimates = check_flag(estimates, "estimates"),
       missing = screen_choice(missing, c("omit", "mean", "na"), "missing"),
       conf_level = as.double(conf_level),
       out_file = out_file)
}

# Length of a per-subject argument against the reference, a phrase such as
# "'candidates' has 40 rows, one per subject".
check_screen_length <- function(len, name, what, ref_n, ref) {
  if (len != ref_n)
    qv_stop("'", name, "' has ", len, " ", what, " but ", ref,
            argument = name, class = "quolvin64_bad_length")
}

# time, status and base of a screen of n subjects; 'ref' names the argument
# that set n. Every subject censored leaves the partial likelihood without
# information, and so does a single subject: both are errors, as in a fit.
check_screen_data <- function(time, status, base, n, ref, added) {
  time <- check_real(time, "time")
  check_screen_length(length(time), "time", "elements", n, ref)
  status <- check_real(status, "status")
  check_screen_length(length(status), "status", "elements", n, ref)
  status <- check_status(status, n)
  if (!any(status == 1L))
    qv_stop("'status' has no event with a positive weight: the partial ",
            "likelihood carries no information", argument = "status")
  base_x <- NULL
  if (added) {
    base_x <- check_matrix(screen_expand_base(base), "base")
    check_screen_length(nrow(base_x), "base", "rows", n, ref)
    base_x <- check_matrix(base_x, "base", n)
    if (ncol(base_x) + 1L > max_covariates)
      qv_stop("'base' has ", ncol(base_x), " columns; at most ",
              max_covariates - 1L, " base covariates are allowed, since ",
              "every fit adds the candidate to them", argument = "base")
    check_fit_size(n, ncol(base_x) + 1L, "base")
  }
  if (n < 2L)
    qv_stop("'time' has a single observation: the partial likelihood ",
            "carries no information", argument = "time")
  list(time = time, status = status, base = base_x)
}

# Rows of the candidate source for the subjects, matched by identifier.
# Every subject must be found: dropping subjects of the survival data would
# change the screen without the caller asking for it. Rows of the source
# that are no subject are left out, since a genotype file usually holds more
# samples than one study's survival data.
check_screen_ids <- function(ids, source_ids, n) {
  if (is.factor(ids)) ids <- as.character(ids)
  if (!is.atomic(ids) || !is.null(dim(ids)))
    qv_stop("'ids' must be a vector of subject identifiers", argument = "ids")
  ids <- as.character(ids)
  check_screen_length(length(ids), "ids", "elements", n,
                      paste0("'time' has ", n, " elements, one per subject"))
  if (anyNA(ids))
    qv_stop_row("ids", which(is.na(ids))[1L], "'ids' must not be missing: ",
                " is NA")
  if (anyDuplicated(ids))
    qv_stop_row("ids", anyDuplicated(ids), "'ids' must be unique: ",
                paste0(" repeats '", ids[anyDuplicated(ids)], "'"))
  if (is.null(source_ids))
    qv_stop("'ids' was given but 'candidates' has no row identifiers to ",
            "match them to", argument = "ids")
  if (anyDuplicated(source_ids))
    qv_stop("the row identifiers of 'candidates' must be unique: '",
            source_ids[anyDuplicated(source_ids)], "' repeats",
            argument = "candidates")
  rows <- match(ids, source_ids)
  if (anyNA(rows)) {
    miss <- ids[is.na(rows)]
    qv_stop(length(miss), " subject(s) of 'ids' are not rows of ",
            "'candidates': ", paste0("'", utils::head(miss, 5L), "'",
                                     collapse = ", "),
            if (length(miss) > 5L) ", ...", argument = "ids")
  }
  rows
}

# A base given as a data frame with factor or character columns, expanded
# as model.matrix() expands them (treatment contrasts, a column per level
# but the first of the first factor, the intercept dropped): numeric and
# logical columns stay as they are. A missing level stays missing, so
# that the check of finite values names its row.
screen_expand_base <- function(base) {
  if (!is.data.frame(base) ||
      !any(vapply(base, function(v) is.factor(v) || is.character(v), TRUE)))
    return(base)
  mf <- stats::model.frame(~ ., base, na.action = stats::na.pass)
  mm <- stats::model.matrix(~ ., mf)
  mm[, colnames(mm) != "(Intercept)", drop = FALSE]
}
