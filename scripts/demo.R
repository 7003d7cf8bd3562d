# Demonstration of quolvin64: a full Cox model of the Rossi recidivism data,
# likelihood-ratio screens of its covariates, and a larger simulated screen
# of 20,000 candidates with a Manhattan-style plot written to
# demo-output/screen-manhattan.png under the current directory; then the
# Rossi model's survival curves, forest plot of hazard ratios and
# proportional-hazards test, plotted to demo-output/rossi-toolkit.png.
#
# Run with the package installed, e.g. R_LIBS=<library> Rscript scripts/demo.R

library(quolvin64)

section <- function(title) cat("\n==== ", title, " ====\n\n", sep = "")

section("Full Rossi model (Efron ties)")
fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro +
                 prio, data = rossi)
print(summary(fit))

section("Each Rossi covariate alone")
X <- model.matrix(~ fin + age + race + wexp + mar + paro + prio + educ,
                  data = rossi)[, -1]
alone <- cox_screen(X, rossi$week, rossi$arrest, progress = FALSE)
print(alone)

section("Each other covariate added to age and prio")
base <- X[, c("age", "prio")]
added <- cox_screen(X[, setdiff(colnames(X), colnames(base))],
                    rossi$week, rossi$arrest, base = base, progress = FALSE)
print(added)

section("Simulated screen: 20,000 candidates on 1,000 subjects")
set.seed(20240611)
n <- 1000L
p <- 20000L
Z <- matrix(rnorm(n * p), n, p,
            dimnames = list(NULL, sprintf("cand%05d", seq_len(p))))
truth <- sort(sample(p, 10L))
# Moderate effects: hazard ratios of 1.35 to 1.65 per standard deviation.
effect <- rep(c(0.3, -0.35, 0.4, -0.45, 0.5), 2L)
eta <- drop(Z[, truth] %*% effect)
hazard <- 0.1 * exp(eta)
event_time <- rexp(n, rate = hazard)
# Exponential censoring, its rate chosen so that about 30% are censored.
censor_rate <- uniroot(function(r) mean(r / (r + hazard)) - 0.3,
                       c(1e-6, 10))$root
censor_time <- rexp(n, rate = censor_rate)
time <- pmin(event_time, censor_time)
status <- as.integer(event_time <= censor_time)
cat(sprintf("%d subjects, %d events (%.0f%% censored), %d candidates, %d truly associated\n",
            n, sum(status), 100 * mean(status == 0), p, length(truth)))

elapsed <- system.time(
  sim <- cox_screen(Z, time, status, progress = TRUE)
)[["elapsed"]]
cat(sprintf("\nScreen of %d candidates took %.2f s\n\n", p, elapsed))
print(sim, n = 15)

top <- order(sim$p_value)[seq_along(truth)]
cat(sprintf("\nTruly associated candidates among the top %d: %d of %d\n",
            length(truth), sum(top %in% truth), length(truth)))
cat("Their ranks by p-value:",
    sort(match(truth, order(sim$p_value))), "\n\n")
print(summary(sim))

section("Manhattan-style plot")
out_dir <- file.path(getwd(), "demo-output")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(out_dir, "screen-manhattan.png")
if (capabilities("cairo")) {
  png(png_file, width = 1200, height = 600, res = 110, type = "cairo")
} else {
  png(png_file, width = 1200, height = 600, res = 110)
}
plot(sim, main = sprintf("Cox screen: %d candidates, %d subjects", p, n))
invisible(dev.off())
cat("Plot written to", png_file, "\n")

section("Rossi model: survival curves, hazard ratios, proportional hazards")
new <- data.frame(fin = c("no", "yes"), age = 20, race = "black",
                  wexp = "no", mar = "not married", paro = "yes", prio = 3)
rownames(new) <- c("no financial aid", "financial aid")
curves <- cox_survival(fit, new)
print(curves)
print(summary(curves, times = c(13, 26, 52)))
ph <- ph_test(fit)
print(ph)
print(concordance(fit))
toolkit_png <- file.path(out_dir, "rossi-toolkit.png")
if (capabilities("cairo")) {
  png(toolkit_png, width = 1200, height = 900, res = 110, type = "cairo")
} else {
  png(toolkit_png, width = 1200, height = 900, res = 110)
}
op <- par(mfrow = c(2, 2))
plot(curves, legend_pos = "bottomleft", main = "Survival by financial aid")
plot(fit, main = "Hazard ratios")
plot(ph, "age")
plot(ph, "prio")
par(op)
invisible(dev.off())
cat("Plots written to", toolkit_png, "\n")
