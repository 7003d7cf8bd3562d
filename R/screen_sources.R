# Candidate sources of cox_screen(): where the candidate columns come from
# and how one block of them is read.
#
# A source is a small list: its kind, the object that holds the values, the
# number of rows (NA when only a read can tell) and of candidates, and the
# candidate names. The screen reads one chunk of columns at a time through
# screen_source_read(), in the process that screens the chunk, so that a
# file-backed source never passes through the main R session whole. Integer
# and logical values become doubles one block at a time.

# Names of the columns of x, with "<prefix>j" for missing or empty ones.
screen_names <- function(nm, k, prefix) {
  if (is.null(nm)) return(sprintf("%s%d", prefix, seq_len(k)))
  nm <- as.character(nm)
  blank <- is.na(nm) | !nzchar(nm)
  nm[blank] <- sprintf("%s%d", prefix, which(blank))
  nm
}

# Describes 'candidates' as a source. A function source reads columns by
# index and needs the number of candidates beside it; every other source
# answers dim() and column-block `[`.
screen_source <- function(candidates, n_candidates = NULL, names = NULL) {
  if (is.function(candidates)) return(screen_function_source(
    candidates, n_candidates, names))
  if (!is.null(n_candidates))
    qv_stop("'n_candidates' is only used when 'candidates' is a function")
  if (is.data.frame(candidates) || is.null(dim(candidates)))
    candidates <- check_matrix(candidates, "candidates", finite = FALSE)
  d <- dim(candidates)
  if (length(d) != 2L)
    qv_stop("'candidates' must be a numeric matrix or an object with two ",
            "dimensions, not ", class(candidates)[1L])
  if (is.matrix(candidates) && !(is.numeric(candidates) ||
                                 is.logical(candidates)))
    qv_stop("'candidates' must be a numeric matrix")
  kind <- if (is.matrix(candidates)) "matrix"
          else if (inherits(candidates, "big.matrix")) "big"
          else "like"
  nm <- if (is.null(names)) dimnames(candidates)[[2L]] else names
  src <- list(kind = kind, data = candidates, n_rows = as.double(d[1L]),
              n_cand = as.double(d[2L]))
  src$names <- screen_check_names(nm, src$n_cand)
  src
}

screen_function_source <- function(reader, n_candidates, names) {
  if (is.null(n_candidates))
    qv_stop("'candidates' is a function: give the number of candidates ",
            "in 'n_candidates'")
  n_cand <- check_count(n_candidates, "n_candidates")
  list(kind = "function", data = reader, n_rows = NA_real_,
       n_cand = as.double(n_cand),
       names = screen_check_names(names, n_cand))
}

screen_check_names <- function(names, k) {
  if (!is.null(names) && length(names) != k)
    qv_stop("'names' has ", length(names), " elements but there are ", k,
            " candidates")
  screen_names(names, k, "V")
}

# What a worker needs to read the source, or NULL when the blocks are read
# here and sent. An in-memory matrix or big.matrix cannot travel; a
# file-backed big.matrix travels as its descriptor; any other small object
# (an HDF5Array, a plink_bed, a function) travels as itself and is read in
# the worker.
screen_source_remote <- function(src) {
  if (src$kind == "matrix") return(NULL)
  if (src$kind == "big") {
    if (!bigmemory::is.filebacked(src$data)) return(NULL)
    return(list(kind = "big_desc", data = bigmemory::describe(src$data),
                n_rows = src$n_rows))
  }
  # An object that holds its values in memory (a DelayedArray over a
  # matrix, say) would travel whole with every job: its blocks are read
  # here instead.
  if (src$kind == "like" &&
      as.numeric(utils::object.size(src$data)) > screen_travel_bytes)
    return(NULL)
  src[c("kind", "data", "n_rows")]
}

# Largest source object sent to workers with every job.
screen_travel_bytes <- 2^24

# Reads the candidate columns 'cols' of a source (or of what
# screen_source_remote() made of it) for the source rows 'rows' (all rows
# when NULL), as a double matrix, checking that the block has the shape
# asked for. Matrices are indexed by rows and columns at once, so the block
# is copied once.
screen_source_read <- function(src, cols, rows = NULL) {
  # An S4 source read in a worker needs the methods of its package there.
  pkg <- attr(class(src$data), "package")
  if (src$kind == "like" && !is.null(pkg)) requireNamespace(pkg, quietly = TRUE)
  direct <- src$kind %in% c("matrix", "big", "big_desc") && !is.null(rows)
  take <- function(m) if (direct) m[rows, cols, drop = FALSE]
                      else m[, cols, drop = FALSE]
  block <- tryCatch(switch(src$kind,
    matrix = take(src$data),
    big = take(src$data),
    big_desc = take(bigmemory::attach.big.matrix(src$data)),
    like = as.matrix(src$data[, cols, drop = FALSE]),
    "function" = src$data(cols)),
    error = function(e)
      qv_stop("reading candidates ", cols[1L], " to ", cols[length(cols)],
              " of 'candidates' failed: ", conditionMessage(e)))
  if (is.data.frame(block)) block <- as.matrix(block)
  if (is.null(dim(block)) && length(cols) == 1L) block <- matrix(block)
  what <- paste0("candidates ", cols[1L], " to ", cols[length(cols)],
                 " of 'candidates'")
  if (!is.matrix(block) || !(is.numeric(block) || is.logical(block)))
    qv_stop(what, " were not read as a numeric matrix")
  n_rows <- if (direct) length(rows) else src$n_rows
  if (ncol(block) != length(cols) ||
      (!is.na(n_rows) && nrow(block) != n_rows))
    qv_stop(what, " were read as a ", nrow(block), " x ", ncol(block),
            " matrix, not ", if (is.na(n_rows)) "?" else n_rows, " x ",
            length(cols))
  if (!direct && !is.null(rows)) {
    if (max(rows) > nrow(block))
      qv_stop(what, " have ", nrow(block), " rows, fewer than the subjects")
    block <- block[rows, , drop = FALSE]
  }
  if (!is.double(block)) storage.mode(block) <- "double"
  block
}

# Annotation of all candidates (chr, pos, a1, a2) from the source, as a
# data frame with one row per candidate, or NULL.
screen_source_annotation <- function(src) {
  if (src$kind == "function" || src$n_cand == 0) return(NULL)
  info <- screen_source_info(src$data, seq_len(src$n_cand))
  if (is.null(info)) return(NULL)
  info <- as.data.frame(info, stringsAsFactors = FALSE)
  if (nrow(info) != src$n_cand)
    qv_stop("the annotation of 'candidates' has ", nrow(info), " rows but ",
            "there are ", src$n_cand, " candidates")
  keep <- intersect(c("chr", "pos", "a1", "a2"), names(info))
  if (!length(keep)) return(NULL)
  info <- info[keep]
  for (k in intersect(c("chr", "a1", "a2"), keep))
    info[[k]] <- as.character(info[[k]])
  if ("pos" %in% keep) info$pos <- as.double(info$pos)
  rownames(info) <- NULL
  info
}

screen_source_is_dosage <- function(src) {
  src$kind != "function" && isTRUE(screen_source_dosage(src$data))
}

screen_source_row_ids <- function(src) {
  if (src$kind == "function") return(NULL)
  screen_source_ids(src$data)
}
