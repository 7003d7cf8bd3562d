# The score screen's compiled kernels (src/hostside/score.cpp).

# U, I_eff, the weighted sum of squares and the column sum of the complete
# columns of the double matrix x (one row per subject), against the base
# model's terms on its rows (score_terms()): a 4 x ncol(x) matrix.
host_score_chunk <- function(x, terms)
  .Call(host_routines$qvh_score_chunk, x, terms$m, terms$a, terms$r,
        terms$status, terms$group, terms$c0, terms$c1, terms$c2, terms$vt,
        terms$var_flat, terms$src, terms$reset)

# K0, K0', K0'' and K0''' of the centred residuals mc at the points t: a
# length(t) x 4 matrix.
host_cgf_nodes <- function(mc, t) .Call(host_routines$qvh_cgf_nodes, mc, t)

# The distinct values of g with their counts, list(values, counts), when
# there are at most max_k of them; NULL otherwise.
host_distinct_values <- function(g, max_k)
  .Call(host_routines$qvh_distinct_values, g, as.integer(max_k))

# K(t), K'(t) and K''(t) of the projected values g, each counted 'count'
# times (NULL: once), from the grid of spa_terms() (K itself only when
# want_k is TRUE).
host_spa_cumulants <- function(g, count, t, want_k, tm)
  .Call(host_routines$qvh_spa_cumulants, g, count, t, want_k, tm$nodes[1L],
        1 / spa_grid_per_unit, tm$k0, tm$k1, tm$k2, tm$k3, tm$mc)
