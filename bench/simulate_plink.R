# Writes a PLINK 1 file set of simulated genotypes of any size, with a
# phenotype file of survival times, event status and 3 covariates, for the
# study-scale screen benchmark.
#
#   Rscript bench/simulate_plink.R --n=2000 --m=1000000 --out=/tmp/study \
#       [--seed=1] [--chromosomes=5] [--maf-min=0.01] [--missing=0.01] \
#       [--causal=5]
#
# writes <out>.bed/.bim/.fam, <out>.pheno (tab-separated with a header: fid,
# iid, time, status, age, sex, bmi) and <out>.causal (the causal variants
# and their log hazard ratios). Needs the quolvin64 package installed (for
# its PLINK encoder). Variants are generated and written in blocks of
# columns, so the memory used does not grow with m.
#
# Each variant gets an A1 frequency drawn uniformly from [maf-min, 0.5] and
# Hardy-Weinberg genotypes; each call is missing with probability
# 'missing'. The variants are spread evenly over the chromosomes, at
# increasing positions. Survival times are exponential with a hazard that
# depends on the covariates and on 'causal' variants spread over the file
# (log hazard ratios of +-log(1.5) per A1 copy, from the genotypes before
# calls went missing); censoring is uniform over the follow-up.

simulate_plink_defaults <- list(n = 2000, m = 1e5, out = "study", seed = 1,
                                chromosomes = 5, maf_min = 0.01,
                                missing = 0.01, causal = 5)

# Parses --key=value arguments over the defaults.
simulate_plink_args <- function(args, defaults = simulate_plink_defaults) {
  out <- defaults
  for (a in args) {
    kv <- regmatches(a, regexec("^--([a-z-]+)=(.*)$", a))[[1]]
    key <- if (length(kv)) gsub("-", "_", kv[2]) else ""
    if (!key %in% names(defaults))
      stop("unknown argument '", a, "'; use --",
           paste(gsub("_", "-", names(defaults)), collapse = "=, --"), "=",
           call. = FALSE)
    out[[key]] <- if (is.character(defaults[[key]])) kv[3] else
      as.numeric(kv[3])
    if (!is.character(defaults[[key]]) && !is.finite(out[[key]]))
      stop("argument --", kv[2], " must be a number", call. = FALSE)
  }
  out
}

# The variant table of columns 'cols' of m variants on 'chromosomes'
# chromosomes.
simulate_bim <- function(cols, m, chromosomes) {
  per_chr <- ceiling(m / chromosomes)
  chr <- (cols - 1) %/% per_chr + 1
  within <- (cols - 1) %% per_chr + 1
  pos <- within * 1000 + floor(stats::runif(length(cols), 0, 1000))
  alleles <- c("A", "C", "G", "T")
  a1 <- sample.int(4L, length(cols), replace = TRUE)
  a2 <- (a1 + sample.int(3L, length(cols), replace = TRUE) - 1L) %% 4L + 1L
  data.frame(chr = as.character(chr), id = sprintf("rs%.0f", cols),
             cm = pos / 1e6, pos = pos, a1 = alleles[a1], a2 = alleles[a2],
             stringsAsFactors = FALSE)
}

# Hardy-Weinberg genotypes (A1 counts) of n samples for A1 frequencies p,
# one column per frequency, from one uniform draw per call.
simulate_genotypes <- function(n, p) {
  u <- stats::runif(n * length(p))
  t0 <- rep((1 - p)^2, each = n)
  t1 <- rep(1 - p^2, each = n)
  matrix((u >= t0) + (u >= t1), n, length(p))
}

# Survival data for n subjects from the causal genotypes 'g' (n x k), their
# A1 frequencies 'p' and log hazard ratios 'beta'.
simulate_phenotype <- function(n, g, p, beta) {
  age <- round(stats::rnorm(n, 60, 10), 1)
  sex <- stats::rbinom(n, 1, 0.5)
  bmi <- round(stats::rnorm(n, 27, 4), 1)
  lp <- 0.03 * (age - 60) + 0.3 * sex + 0.05 * (bmi - 27)
  if (length(beta))
    lp <- lp + drop(sweep(g, 2, 2 * p) %*% beta)
  event <- stats::rexp(n, 0.05 * exp(lp))
  censor <- stats::runif(n, 2, 30)
  time <- round(pmin(event, censor), 3)
  data.frame(time = pmax(time, 0.001), status = as.integer(event <= censor),
             age = age, sex = sex, bmi = bmi)
}

# Writes the whole simulated set; returns the paths invisibly.
simulate_plink <- function(n, m, out, seed = 1, chromosomes = 5,
                           maf_min = 0.01, missing = 0.01, causal = 5,
                           block = max(1, floor(2^22 / n))) {
  n <- as.integer(n)
  m <- as.numeric(m)
  stopifnot(n >= 1, m >= 1, chromosomes >= 1, maf_min > 0, maf_min <= 0.5,
            missing >= 0, missing < 1, causal >= 0, causal <= m)
  set.seed(seed)
  encode <- quolvin64:::plink_encode
  write_table <- quolvin64:::plink_write_table
  causal_at <- if (causal) round(seq(m / (2 * causal), m, by = m / causal))
               else numeric(0)
  beta <- log(1.5) * rep_len(c(1, -1), length(causal_at))
  causal_g <- matrix(0, n, length(causal_at))
  causal_p <- numeric(length(causal_at))
  paths <- paste0(out, c(".bed", ".bim", ".fam", ".pheno", ".causal"))
  bed <- file(paths[1], "wb")
  bim <- file(paths[2], "w")
  on.exit({ close(bed); close(bim) })
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), bed)
  for (first in seq(1, m, by = block)) {
    cols <- first:min(first + block - 1, m)
    p <- stats::runif(length(cols), maf_min, 0.5)
    g <- simulate_genotypes(n, p)
    here <- match(causal_at, cols)
    causal_g[, !is.na(here)] <- g[, here[!is.na(here)]]
    causal_p[!is.na(here)] <- p[here[!is.na(here)]]
    n_missing <- stats::rbinom(1, length(g), missing)
    g[sample.int(length(g), n_missing)] <- NA
    writeBin(encode(g), bed)
    write_table(simulate_bim(cols, m, chromosomes), bim)
  }
  ids <- paste0("s", seq_len(n))
  pheno <- simulate_phenotype(n, causal_g, causal_p, beta)
  write_table(data.frame(fid = ids, iid = ids, father = "0", mother = "0",
                         sex = pheno$sex + 1L, phenotype = -9), paths[3])
  utils::write.table(cbind(fid = ids, iid = ids, pheno), paths[4],
                     sep = "\t", quote = FALSE, row.names = FALSE)
  utils::write.table(data.frame(id = sprintf("rs%.0f", causal_at), index = causal_at,
                                beta = beta, a1_freq = causal_p),
                     paths[5], sep = "\t", quote = FALSE, row.names = FALSE)
  invisible(paths)
}

if (sys.nframe() == 0L) {
  a <- simulate_plink_args(commandArgs(trailingOnly = TRUE))
  t0 <- proc.time()[["elapsed"]]
  paths <- simulate_plink(a$n, a$m, a$out, a$seed, a$chromosomes, a$maf_min,
                          a$missing, a$causal)
  cat(sprintf("wrote %s (%.0f MB) and its .bim, .fam, .pheno, .causal in %.1f s\n",
              paths[1], file.size(paths[1]) / 1e6,
              proc.time()[["elapsed"]] - t0))
}
