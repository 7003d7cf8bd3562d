# split_followup(): cuts each row's follow-up (start, stop] into pieces at
# given times, for time-varying covariates and coefficients.
#
# A row followed over (start, stop] and cut at c1 < c2 < ... inside that
# interval becomes the pieces (start, c1], (c1, c2], ..., (ck, stop]. The
# row is at risk on exactly the same times as before, one piece at a time,
# so a fit on the pieces with the same covariates is the fit on the rows.
# Only the last piece keeps the row's status; the earlier ones end
# censored. 'episode' numbers the time window of a piece: 1 before the
# first cut point of its row, k + 1 after the k-th.

split_followup <- function(data, at, time = "time", status = "status",
                           entry = NULL, id = NULL) {
  sp <- check_split_args(data, at, time, status, entry, id)
  start <- sp$start
  stop <- sp$stop
  n <- length(stop)
  # The cut points of each row that fall strictly inside its follow-up.
  cuts <- lapply(seq_len(n), function(i) {
    c <- sp$cuts[[i]]
    if (is.na(stop[i]) || is.na(start[i])) return(numeric(0))
    c[c > start[i] & c < stop[i]]
  })
  k <- lengths(cuts)
  row <- rep.int(seq_len(n), k + 1L)
  last <- cumsum(k + 1L)
  first <- last - k
  inner <- unlist(cuts, use.names = FALSE)
  new_start <- new_stop <- double(length(row))
  new_start[first] <- start
  new_stop[last] <- stop
  mid <- setdiff(seq_along(row), first)
  new_start[mid] <- inner
  new_stop[setdiff(seq_along(row), last)] <- inner
  # The window of a piece: how many of its row's cut points lie at or
  # before its start, plus 1.
  episode <- vapply(seq_along(row), function(j) {
    c <- sp$cuts[[row[j]]]
    if (is.na(new_start[j])) 1L else sum(c <= new_start[j]) + 1L
  }, 1L)

  out <- data[row, setdiff(names(data), c(time, entry)), drop = FALSE]
  st <- data[[status]][row]
  st[-last] <- if (is.logical(st)) FALSE else 0
  out[[status]] <- st
  if (!is.null(id) && !id %in% names(data)) out[[id]] <- row
  out$start <- new_start
  out$stop <- new_stop
  out$episode <- episode
  rownames(out) <- NULL
  out
}

# The checked arguments of split_followup(): the follow-up of each row
# (start, stop) and its sorted cut points.
check_split_args <- function(data, at, time, status, entry, id) {
  if (!is.data.frame(data))
    qv_stop("'data' must be a data frame, not ", class(data)[1L],
            argument = "data")
  column <- function(v, name) {
    if (!is.character(v) || length(v) != 1L || is.na(v))
      qv_stop("'", name, "' must be the name of a column of 'data'",
              argument = name)
    if (!v %in% names(data) && name != "id")
      qv_stop("'", name, "' names the column '", v, "', which 'data' does ",
              "not have", argument = name)
    v
  }
  column(time, "time")
  column(status, "status")
  if (!is.null(entry)) column(entry, "entry")
  if (!is.null(id)) column(id, "id")
  taken <- intersect(c("start", "stop", "episode"),
                     setdiff(names(data), c(time, entry)))
  if (length(taken))
    qv_stop("'data' already has a column '", taken[1L], "', which the ",
            "split rows would overwrite; rename it first", argument = "data")
  stop <- check_real(data[[time]], "time", finite = FALSE)
  start <- if (is.null(entry)) rep(0, length(stop))
           else check_real(data[[entry]], "entry", finite = FALSE)
  known <- !is.na(stop) & !is.na(start)
  bad <- which(known & !(start < stop & is.finite(start) & is.finite(stop)))
  if (length(bad)) {
    i <- bad[1L]
    if (is.null(entry))
      qv_stop_row("time", i, "'time' must be finite and greater than 0 ",
                  paste0(" is ", describe_value(stop[i]),
                         " (without 'entry' follow-up starts at 0)"))
    qv_stop_row("entry", i,
                "'entry' must be finite and less than 'time': ",
                paste0(" has entry ", describe_value(start[i]), " and time ",
                       describe_value(stop[i])))
  }
  list(start = start, stop = stop, cuts = split_cut_points(data, at))
}

# Cut points per row: the same sorted numbers for every row, or a row's own
# from a column (a number per row, NA for none, or a list of numbers).
split_cut_points <- function(data, at) {
  n <- nrow(data)
  clean <- function(v, what) {
    if (!(is.numeric(v) || is.logical(v)) || is.factor(v))
      qv_stop(what, " must be numeric", argument = "at")
    v <- as.double(v)
    v <- v[!is.na(v)]
    if (any(!is.finite(v)))
      qv_stop(what, " must be finite", argument = "at")
    sort(unique(v))
  }
  if (is.character(at)) {
    if (length(at) != 1L || is.na(at) || !at %in% names(data))
      qv_stop("'at' must be numbers, or the name of a column of 'data'",
              argument = "at")
    col <- data[[at]]
    return(lapply(seq_len(n), function(i)
      clean(if (is.list(col)) col[[i]] else col[i],
            paste0("the cut points of row ", i, " (column '", at, "')"))))
  }
  if (is.null(at) || anyNA(at))
    qv_stop("'at' must be numbers without NA, or a column name",
            argument = "at")
  rep(list(clean(at, "'at'")), n)
}
