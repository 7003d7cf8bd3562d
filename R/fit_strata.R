# strata(): marks stratification variables in a cox_fit() formula. The
# formula method finds the strata() terms, drops them from the covariates
# and fits a separate baseline hazard for every combination of their
# values.

strata <- function(..., sep = ", ") {
  args <- list(...)
  if (!length(args))
    qv_stop("strata() needs at least one variable", argument = "...")
  labels <- vapply(as.list(substitute(list(...)))[-1L],
                   function(e) paste(deparse(e), collapse = " "), "")
  if (!is.null(names(args)))
    labels[nzchar(names(args))] <- names(args)[nzchar(names(args))]
  n <- unique(lengths(args))
  if (length(n) != 1L)
    qv_stop("the variables of strata() must have the same length",
            argument = "...")
  parts <- Map(function(v, nm) {
    f <- factor(v)
    factor(paste0(nm, "=", as.character(f)),
           levels = paste0(nm, "=", levels(f)))
  }, args, labels)
  out <- if (length(parts) == 1L) parts[[1L]]
         else interaction(parts, drop = TRUE, sep = sep, lex.order = TRUE)
  out[Reduce(`|`, lapply(args, is.na))] <- NA
  out
}

# The formula's terms with strata() marked as a special, in an environment
# where strata() is found even when the package is not attached.
strata_terms <- function(formula, data = NULL) {
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  inner <- new.env(parent = env)
  inner$strata <- strata
  environment(formula) <- inner
  terms(formula, specials = "strata", data = data)
}

# Splits the strata() terms from the covariate terms of a model frame:
# returns the covariate terms, the combined stratum factor (NULL when there
# is no strata() term) and the strata() calls, for new data.
split_strata <- function(terms, mf) {
  idx <- attr(terms, "specials")$strata
  if (!length(idx)) return(list(terms = terms, strata = NULL, calls = NULL))
  vars <- attr(terms, "variables")
  calls <- as.list(vars)[1L + idx]
  fac <- attr(terms, "factors")
  drop <- which(colSums(fac[idx, , drop = FALSE]) > 0)
  if (any(fac[-c(idx, attr(terms, "response")), drop, drop = FALSE] > 0))
    qv_stop("strata() terms must not interact with covariates",
            argument = "x")
  st <- combine_strata(as.list(mf[idx]))
  kept <- if (length(drop) == ncol(fac)) {
    tt <- terms(update(formula(terms), . ~ 1))
    attr(tt, "intercept") <- 1L
    tt
  } else drop.terms(terms, drop, keep.response = TRUE)
  environment(kept) <- environment(terms)
  list(terms = kept, strata = st, calls = calls)
}

# Combines stratum variables (a list of vectors or factors, NULL entries
# ignored) into one factor; NULL when there are none.
combine_strata <- function(parts) {
  parts <- Filter(Negate(is.null), parts)
  if (!length(parts)) return(NULL)
  if (length(parts) == 1L) return(parts[[1L]])
  interaction(lapply(parts, factor), drop = TRUE, sep = ", ", lex.order = TRUE)
}
