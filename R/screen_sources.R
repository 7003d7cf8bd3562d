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
  if (any(blank)) nm[blank] <- sprintf("%s%d", prefix, which(blank))
  nm
}

# Describes 'candidates' as a source. A function source reads columns by
# index and needs the number of candidates beside it; every other source
# answers dim() and column-block `[`.
screen_source <- function(candidates, n_candidates = NULL, names = NULL) {
  if (is.function(candidates)) return(screen_function_source(
    candidates, n_candidates, names))
  if (!is.null(n_candidates))
    qv_stop("'n_candidates' is only used when 'candidates' is a function",
            argument = "n_candidates")
  if (is.data.frame(candidates) || is.null(dim(candidates)))
    candidates <- check_matrix(candidates, "candidates", finite = FALSE)
  d <- dim(candidates)
  if (length(d) != 2L)
    qv_stop("'candidates' must be a numeric matrix or an object with two ",
            "dimensions, not ", class(candidates)[1L],
            argument = "candidates")
  if (is.matrix(candidates) && !(is.numeric(candidates) ||
                                 is.logical(candidates)))
    qv_stop("'candidates' must be a numeric matrix", argument = "candidates")
  kind <- if (is.matrix(candidates)) "matrix"
          else if (inherits(candidates, "big.matrix")) "big"
          else "like"
  src <- list(kind = kind, data = candidates, n_rows = as.double(d[1L]),
              n_cand = as.double(d[2L]))
  # A file-backed big.matrix is read through a mapping of its own for each
  # block, which is dropped after the block: the pages read do not stay
  # resident in this session.
  if (kind == "big" && bigmemory::is.filebacked(candidates))
    src$desc <- screen_absolute_desc(bigmemory::describe(candidates))
  src$names <- if (!is.null(names)) screen_check_names(names, src$n_cand)
               else screen_lazy_names(candidates, src$n_cand)
  src
}

screen_function_source <- function(reader, n_candidates, names) {
  if (is.null(n_candidates))
    qv_stop("'candidates' is a function: give the number of candidates ",
            "in 'n_candidates'", argument = "n_candidates")
  n_cand <- check_count(n_candidates, "n_candidates")
  list(kind = "function", data = reader, n_rows = NA_real_,
       n_cand = as.double(n_cand),
       names = if (is.null(names)) screen_default_names
               else screen_check_names(names, n_cand))
}

# The candidate names are a function of the candidate indices, so that a
# source with many columns makes its names only when the results are built
# (after the workers are done, in the session that keeps them), and not
# as a million strings that every forked worker would carry.
screen_check_names <- function(names, k) {
  if (length(names) != k)
    qv_stop("'names' has ", length(names), " elements but there are ", k,
            " candidates", argument = "names", class = "quolvin64_bad_length")
  nm <- screen_names(names, k, "V")
  function(idx) nm[idx]
}

# "V<j>" for candidate j.
screen_default_names <- function(idx) sprintf("V%d", idx)

# Names from the column names of 'x' where it has them: those of an
# in-memory matrix are taken as they are, those of other sources through
# screen_source_colnames() when asked for.
screen_lazy_names <- function(x, k) {
  if (is.matrix(x)) {
    nm <- colnames(x)
    if (is.null(nm)) return(screen_default_names)
    nm <- screen_names(nm, k, "V")
    return(function(idx) nm[idx])
  }
  function(idx) {
    nm <- screen_source_colnames(x, idx)
    if (is.null(nm)) return(screen_default_names(idx))
    nm <- as.character(nm)
    blank <- is.na(nm) | !nzchar(nm)
    nm[blank] <- screen_default_names(idx[blank])
    nm
  }
}

# What a worker needs to read the source, or NULL when the blocks are read
# here and sent. An in-memory matrix or big.matrix cannot travel; a
# file-backed big.matrix travels as its descriptor; any other small object
# (an HDF5Array, a plink_bed, a function) travels as itself and is read in
# the worker.
screen_source_remote <- function(src) {
  if (src$kind == "matrix") return(NULL)
  if (src$kind == "function") {
    reader <- screen_portable_reader(src$data)
    if (is.null(reader)) return(NULL)
    return(list(kind = "function", data = reader, n_rows = src$n_rows))
  }
  if (src$kind == "big") {
    if (is.null(src$desc)) return(NULL)
    return(list(kind = "big_desc", data = src$desc, n_rows = src$n_rows))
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

# A reader function made to travel with the variables it uses. A reader
# made at top level finds its variables in the global environment, which
# does not travel: in a worker it would find that worker's globals, or
# none. Its globals are found as the future package finds them
# (globals::globalsOf()), put in one environment whose parent is the
# global environment, and the reader and every function among them that
# lived in the global environment look them up there. A reader of a
# package's namespace, or one whose globals cannot be found, travels as it
# is; one whose globals weigh more than screen_travel_bytes does not travel
# (NULL): its blocks are read here.
screen_portable_reader <- function(reader) {
  env <- environment(reader)
  if (is.null(env) || !identical(topenv(env), globalenv())) return(reader)
  # A reader whose globals cannot be told travels as it is.
  found <- tryCatch(globals::cleanup(globals::globalsOf(
    reader, envir = env, mustExist = FALSE)), error = function(e) NULL)
  if (is.null(found)) return(reader)
  sizes <- vapply(found, function(v) as.numeric(utils::object.size(v)), 0)
  if (sum(sizes) > screen_travel_bytes) return(NULL)
  shared <- new.env(parent = globalenv())
  for (nm in names(found)) {
    v <- found[[nm]]
    if (is.function(v) && identical(environment(v), globalenv()))
      environment(v) <- shared
    assign(nm, v, envir = shared)
  }
  environment(reader) <- shared
  reader
}

# The descriptor of a file-backed big.matrix with the folder of its
# backing file made absolute: a worker whose working directory differs
# from this session's finds the file all the same.
screen_absolute_desc <- function(desc) {
  info <- desc@description
  if (is.character(info$dirname) && nzchar(info$dirname)) {
    info$dirname <- paste0(normalizePath(info$dirname, mustWork = FALSE),
                           .Platform$file.sep)
    desc@description <- info
  }
  desc
}

# Reads the candidate columns 'cols' of a source (or of what
# screen_source_remote() made of it) for the source rows 'rows' (all rows
# when NULL), as a double matrix, checking that the block has the shape
# asked for. Matrices are indexed by rows and columns at once, so the block
# is copied once.
screen_source_read <- function(src, cols, rows = NULL) {
  # An S4 source read in a worker needs the methods of its package there.
  pkg <- attr(class(src$data), "package")
  if (src$kind == "like" && !is.null(pkg)) requireNamespace(pkg, quietly = TRUE)
  screen_block_begin()
  on.exit(screen_block_end())
  direct <- !is.null(rows) && (src$kind %in% c("matrix", "big", "big_desc") ||
    (src$kind == "like" && isTRUE(screen_source_picks_rows(src$data))))
  take <- function(m) screen_source_block(m, if (direct) rows, cols)
  block <- tryCatch(switch(src$kind,
    # An in-memory matrix is gathered into time order by one compiled copy
    # (R/host_load.R), straight into doubles.
    matrix = if (typeof(src$data) %in% c("double", "integer", "logical"))
               host_gather(src$data, if (direct) rows, cols)
             else take(src$data),
    big = if (is.null(src$desc)) take(src$data)
          else take(bigmemory::attach.big.matrix(src$desc)),
    big_desc = take(bigmemory::attach.big.matrix(src$data)),
    like = as.matrix(take(src$data)),
    "function" = src$data(cols)),
    error = function(e)
      qv_stop("reading candidates ", cols[1L], " to ", cols[length(cols)],
              " of 'candidates' failed: ", conditionMessage(e),
              argument = "candidates"))
  if (is.data.frame(block)) block <- as.matrix(block)
  if (is.null(dim(block)) && length(cols) == 1L) block <- matrix(block)
  what <- paste0("candidates ", cols[1L], " to ", cols[length(cols)],
                 " of 'candidates'")
  if (!is.matrix(block) || !(is.numeric(block) || is.logical(block)))
    qv_stop(what, " were not read as a numeric matrix",
            argument = "candidates")
  n_rows <- if (direct) length(rows) else src$n_rows
  if (ncol(block) != length(cols) ||
      (!is.na(n_rows) && nrow(block) != n_rows))
    qv_stop(what, " were read as a ", nrow(block), " x ", ncol(block),
            " matrix, not ", if (is.na(n_rows)) "?" else n_rows, " x ",
            length(cols), argument = "candidates")
  if (!direct && !is.null(rows)) {
    if (max(rows) > nrow(block))
      qv_stop(what, " have ", nrow(block), " rows, fewer than the subjects",
              argument = "candidates")
    block <- block[rows, , drop = FALSE]
  }
  if (!is.double(block)) storage.mode(block) <- "double"
  block
}

# Annotation of the candidates 'cols' (all when NULL) from the source (chr,
# pos, a1, a2), as a list of columns with one element per candidate, or
# NULL.
screen_source_annotation <- function(src, cols = NULL) {
  if (src$kind == "function" || src$n_cand == 0) return(NULL)
  if (is.null(cols)) cols <- seq_len(src$n_cand)
  info <- screen_source_info(src$data, cols)
  if (is.null(info)) return(NULL)
  info <- as.list(info)
  keep <- intersect(c("chr", "pos", "a1", "a2"), names(info))
  if (!length(keep)) return(NULL)
  info <- info[keep]
  if (any(lengths(info) != length(cols)))
    qv_stop("the annotation of 'candidates' has ", max(lengths(info)),
            " rows but there are ", length(cols), " candidates",
            argument = "candidates")
  for (k in intersect(c("chr", "a1", "a2"), keep))
    if (!is.character(info[[k]])) info[[k]] <- as.character(info[[k]])
  if ("pos" %in% keep && !is.double(info$pos))
    info$pos <- as.double(info$pos)
  info
}

screen_source_is_dosage <- function(src) {
  src$kind != "function" && isTRUE(screen_source_dosage(src$data))
}

# "a1" or "a2": the allele whose copies the dosages count.
screen_source_allele <- function(src) {
  counted <- screen_source_counted(src$data)
  if (!identical(counted, "a1") && !identical(counted, "a2"))
    qv_stop("the candidate source names its counted allele '",
            paste(counted, collapse = " "), "': it must be \"a1\" or \"a2\"",
            argument = "candidates")
  counted
}

screen_source_row_ids <- function(src) {
  if (src$kind == "function") return(NULL)
  screen_source_ids(src$data)
}
