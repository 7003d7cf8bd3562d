# The chunk plan of cox_screen().
#
# The candidates are cut into chunks of columns by a plan that depends on
# the data alone (subjects, candidates, chunk_size), so that every backend
# runs the same compiled calls on the same blocks and gives the same bits:
# in mode "added" the compiled screen fits the base model once per call and
# carries the centred base block from fit to fit, so its statistics depend
# on where the chunks start.

# Largest number of doubles in one chunk, and the chunk count that the plan
# aims at so that parallel runs can balance their workers, unless chunks
# would hold fewer than screen_chunk_min_doubles values. With 8 workers,
# 128 chunks leave each about 16: the workers that finish last wait for at
# most a sixteenth of their share (64 chunks were measured about 4% slower
# on 8 forked workers, and no faster serially).
screen_chunk_doubles <- 2^22
screen_chunk_target <- 128
screen_chunk_min_doubles <- 2^16

# Columns of each chunk, from the number of subjects, of candidates and the
# caller's chunk size only. Left open, chunks hold at most
# screen_chunk_doubles values and number about screen_chunk_target, so
# that up to that many workers get even shares.
screen_plan <- function(n, n_cand, chunk_size = NULL) {
  if (n_cand == 0) return(list())
  size <- if (!is.null(chunk_size)) chunk_size else {
    cap <- max(1, floor(screen_chunk_doubles / n))
    min(cap, max(ceiling(n_cand / screen_chunk_target),
                 ceiling(screen_chunk_min_doubles / n)))
  }
  # One chunk is one vector passed through .C.
  size <- max(1, min(size, n_cand, floor(.Machine$integer.max / n)))
  starts <- seq(1, n_cand, by = size)
  lapply(starts, function(s) seq(s, min(s + size - 1, n_cand)))
}
