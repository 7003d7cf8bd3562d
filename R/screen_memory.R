# Memory control of the screen: the copies that .C leaves behind are
# collected as they gather, where R's own trigger would let them grow.

# A chunk leaves behind the block it read and the copy of it that .C made
# for the compiled screen: about two blocks (the host library's loops of
# fits, with estimates or for missing values, leave nothing).
# Once about screen_garbage_bytes of them have gathered they are collected
# (young objects only), where R's own trigger would let them grow with the
# session's memory, by hundreds of MB next to a large matrix. A block that
# outlived collections within its chunk has moved to an older generation,
# which young-only collections leave alone: once screen_old_bytes of such
# blocks have gathered, everything is collected.
screen_collect <- function(block_len) {
  if (screen_state$inner > 0) {
    screen_state$inner <- 0
    screen_state$old <- screen_state$old + 8 * block_len
    if (screen_state$old >= screen_old_bytes) {
      screen_state$old <- screen_state$garbage <- 0
      return(invisible(gc(full = TRUE)))
    }
  }
  made <- 8 * block_len * 2
  screen_state$garbage <- screen_state$garbage + made
  if (screen_state$garbage >= screen_garbage_bytes) {
    screen_state$garbage <- 0
    invisible(gc(full = FALSE))
  }
}

screen_garbage_bytes <- 2^24
screen_old_bytes <- 2^24

screen_collect_now <- function() {
  screen_state$garbage <- 0
  screen_state$inner <- screen_state$inner + 1
  invisible(gc(full = FALSE))
}

# A forked worker, and the session in a serial screen, read every chunk
# into one block, kept from chunk to chunk: each new block would be written
# on fresh pages (in a worker, pages that it still shares with the session
# must be copied before they are written), and the garbage of the blocks
# would bring R's collections (whose marks, in a worker, write on pages
# shared with the session too). The chunks are screened one after the
# other, and a chunk's result is taken (stored, or sent to the session)
# before the next chunk is read, so nothing holds the block when it is
# overwritten. screen_block_reuse() turns this on, for the worker's life
# or until screen_block_drop() at the end of a serial screen.
screen_block_reuse <- function() {
  screen_state$reuse <- TRUE
  screen_state$block <- NULL
}

screen_block_drop <- function() {
  screen_state$reuse <- FALSE
  screen_state$block <- NULL
}

# While screen_source_read() reads a chunk with a block kept
# (screen_block_begin() to screen_block_end()), the host library's readers
# of in-memory matrices and PLINK files (host_gather(), plink_decode())
# write into the kept block when the chunk has its shape:
# screen_block_into(n, k) gives that block or NULL, and screen_block_kept()
# keeps what such a reader returned when no block is kept yet.
# screen_block_garbage(len) is then the garbage that screen_collect()
# counts for a chunk of 'len' values: with the kept block only what was
# read to fill it (a PLINK chunk's bytes, 1/32 of the block) and the
# chunk's results, taken as 1/16 of two blocks.
screen_block_begin <- function() {
  screen_state$reading <- isTRUE(screen_state$reuse)
  screen_state$in_block <- FALSE
}

screen_block_into <- function(n, k) {
  b <- screen_state$block
  if (!isTRUE(screen_state$reading) || is.null(b) ||
      !identical(dim(b), as.integer(c(n, k)))) return(NULL)
  b
}

screen_block_kept <- function(out) {
  if (!isTRUE(screen_state$reading)) return(invisible(out))
  if (is.null(screen_state$block)) screen_state$block <- out
  screen_state$in_block <- identical(dim(out), dim(screen_state$block))
  invisible(out)
}

screen_block_end <- function() screen_state$reading <- FALSE

screen_block_garbage <- function(len)
  if (isTRUE(screen_state$in_block)) len / 16 else len

screen_state <- new.env(parent = emptyenv())
screen_state$count <- 0
screen_state$garbage <- 0
screen_state$inner <- 0
screen_state$old <- 0
