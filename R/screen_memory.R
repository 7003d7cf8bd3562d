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

screen_state <- new.env(parent = emptyenv())
screen_state$count <- 0
screen_state$garbage <- 0
screen_state$inner <- 0
screen_state$old <- 0
