# What a candidate source can tell the screen beyond its values.
#
# cox_screen() reads candidates from any object with dim() and column-block
# `[` (an in-memory matrix, a big.matrix, a DelayedArray, a PLINK file
# opened by plink_bed(), ...). Sources that know more about their rows and
# columns say so through these methods; the defaults say nothing.

# Identifiers of the source's rows (subjects), as a character vector of
# length nrow(x), or NULL when the source has none. cox_screen(ids = ) matches
# the subjects of the screen to them.
screen_source_ids <- function(x) UseMethod("screen_source_ids")
screen_source_ids.default <- function(x) {
  ids <- rownames(x)
  if (is.null(ids)) NULL else as.character(ids)
}

# Names of the candidates in columns 'cols' (integer indices), or NULL when
# the source has none. The screen asks for them once its results are in.
screen_source_colnames <- function(x, cols)
  UseMethod("screen_source_colnames")
screen_source_colnames.default <- function(x, cols) dimnames(x)[[2L]][cols]

# Annotation of the candidates in columns 'cols' (integer indices): a data
# frame with one row per column and any of the columns chr (character), pos
# (double), a1 and a2 (character), or NULL when the source has none.
screen_source_info <- function(x, cols) UseMethod("screen_source_info")
screen_source_info.default <- function(x, cols) NULL

# TRUE when the columns are allele dosages (0, 1, 2 copies of allele a1), so
# that the screen reports each candidate's a1 frequency among the subjects
# it used.
screen_source_dosage <- function(x) UseMethod("screen_source_dosage")
screen_source_dosage.default <- function(x) FALSE

# TRUE when x[i, j] reads the rows i of the columns j at no more cost than
# x[, j], so that the screen asks for its subjects' rows in its own order
# instead of reading every row and then picking them.
screen_source_picks_rows <- function(x) UseMethod("screen_source_picks_rows")
screen_source_picks_rows.default <- function(x) FALSE

# The block of the rows 'rows' (all rows when NULL) and the columns 'cols'
# (integer indices) that the screen reads as one chunk: a numeric or
# logical matrix, whose dimnames the screen does not use. By default
# x[rows, cols] (or x[, cols]); a source that can give its block without
# naming its rows and columns, which costs a copy of the block and the
# making of its names, says so with its own method.
screen_source_block <- function(x, rows, cols) UseMethod("screen_source_block")
screen_source_block.default <- function(x, rows, cols)
  if (is.null(rows)) x[, cols, drop = FALSE] else x[rows, cols, drop = FALSE]

# The annotation column ("a1" or "a2") of the allele whose copies a dosage
# source counts: the allele that the screen's hazard ratios and freq are
# per copy, and of. PLINK files count a1.
screen_source_counted <- function(x) UseMethod("screen_source_counted")
screen_source_counted.default <- function(x) "a1"

# Family and individual ids of the source's rows, as a data frame with
# character columns fid and iid (one row per row of the source), or NULL
# when the source has no family ids. cox_screen(ids = data.frame(fid, iid))
# matches the subjects to them, pair by pair, since the same individual id
# may occur in two families.
screen_source_fid_iid <- function(x) UseMethod("screen_source_fid_iid")
screen_source_fid_iid.default <- function(x) NULL

# The info score of each of the columns cols (one number per column, NA
# where unknown), or NULL when the source has none: what min_info filters
# on. By default the column info of screen_source_info().
screen_source_info_scores <- function(x, cols)
  UseMethod("screen_source_info_scores")
screen_source_info_scores.default <- function(x, cols)
  screen_source_info(x, cols)$info
