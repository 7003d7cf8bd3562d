# cox_survival(): survival curves from a fitted Cox model, for the mean
# subject of each stratum or for each row of new data, with delta-method
# standard errors of the cumulative hazard that include the variance of the
# coefficients.
#
# For a subject z in stratum s with centred covariates zc and linear
# predictor eta_z (its offset less the stratum's shift, as the risk-set
# terms take it), at time t:
#   cumulative hazard  L(t) = exp(eta_z) sum_{t_g <= t} h_g
#   variance           exp(2 eta_z) [ sum v1_g + q(t)' V q(t) ],
#                      q(t) = sum_{t_g <= t} (hx_g - zc h_g),
# summed over the tie groups of s (see risk_set_terms()).

cox_survival <- function(fit, newdata = NULL, conf_level = 0.95,
                         conf_type = c("log", "log-log", "plain")) {
  check_fit_object(fit, "fit")
  conf_level <- check_level(conf_level)
  conf_type <- check_choice(conf_type, c("log", "log-log", "plain"),
                            "conf_type")
  rs <- risk_set_terms(fit)
  p <- length(fit$coefficients)
  if (is.null(newdata)) {
    strata <- sort(unique(fit$stratum_code[fit$weights > 0]))
    zc <- matrix(0, length(strata), p)
    eta <- -rs$shift[strata]
    labels <- if (is.null(fit$strata)) "mean subject"
              else fit$stratum_levels[strata]
  } else {
    nd <- new_data(fit, newdata)
    strata <- nd$strata
    bad <- which(is.na(strata))
    if (length(bad))
      qv_stop_row("newdata", bad[1L], "",
                  paste0(" of 'newdata' has no stratum: a curve needs the ",
                         "stratum's baseline hazard"))
    zc <- sweep(nd$x, 2L, fit$means)
    eta <- linear_predictor(fit, nd$x, nd$offset - rs$shift[strata])
    labels <- if (is.null(nd$rownames)) as.character(seq_along(strata))
              else nd$rownames
  }
  V <- coef_var(fit)
  z <- qnorm(1 - (1 - conf_level) / 2)
  curves <- lapply(seq_along(strata), function(i) {
    # A stratum without events has no groups: its curve has no rows and
    # stays at survival 1.
    g <- which(rs$stratum == strata[i])
    H <- cumsum(rs$h[g])
    q <- cumsum_by(rs$hx[g, , drop = FALSE], rep(1L, length(g)))
    q <- q - outer(H, zc[i, ])
    v <- exp(2 * eta[i]) * (cumsum(rs$v1[g]) + rowSums((q %*% V) * q))
    cumhaz <- exp(eta[i]) * H
    se <- sqrt(v)
    ci <- survival_band(cumhaz, se, z, conf_type)
    data.frame(curve = rep(labels[i], length(g)), time = rs$time[g],
               n.risk = rs$n_risk[g],
               n.event = rs$n_event[g], surv = exp(-cumhaz), cumhaz = cumhaz,
               std.err = se, lower = ci$lower, upper = ci$upper,
               stringsAsFactors = FALSE)
  })
  n_stratum <- tabulate(fit$stratum_code[fit$weights > 0],
                        max(fit$stratum_code, 1L))
  structure(list(curves = curves, labels = labels,
                 strata = if (!is.null(fit$strata)) fit$stratum_levels[strata],
                 n = n_stratum[strata],
                 events = vapply(curves, function(d) sum(d$n.event), 0),
                 conf_level = conf_level, conf_type = conf_type),
            class = "cox_survival")
}

# Pointwise confidence band of S = exp(-L) from the standard error of L.
survival_band <- function(cumhaz, se, z, type) {
  s <- exp(-cumhaz)
  switch(type,
    "log" = list(lower = exp(-cumhaz - z * se),
                 upper = pmin(1, exp(-cumhaz + z * se))),
    "log-log" = {
      k <- ifelse(cumhaz > 0, exp(z * se / cumhaz), NA_real_)
      list(lower = s^k, upper = s^(1 / k))
    },
    "plain" = list(lower = pmax(0, s - z * s * se),
                   upper = pmin(1, s + z * s * se)))
}

`[.cox_survival` <- function(x, i) {
  keep <- seq_along(x$curves)[i]
  x$curves <- x$curves[keep]
  x$labels <- x$labels[keep]
  if (!is.null(x$strata)) x$strata <- x$strata[keep]
  x$n <- x$n[keep]
  x$events <- x$events[keep]
  x
}

length.cox_survival <- function(x) length(x$curves)

as.data.frame.cox_survival <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  out <- do.call(rbind, x$curves)
  if (!is.null(x$strata))
    out$strata <- rep(x$strata, vapply(x$curves, nrow, 0L))
  rownames(out) <- row.names
  out
}

# First time at which a step curve reaches 'level' or below; NA if never.
first_below <- function(time, s, level) {
  hit <- which(s <= level)
  if (length(hit)) time[hit[1L]] else NA_real_
}

quantile.cox_survival <- function(x, probs = c(0.25, 0.5, 0.75), ...) {
  check_unused_args("quantile", ...)
  if (!is.numeric(probs) || !length(probs) || any(!is.finite(probs)) ||
      any(probs < 0 | probs > 1))
    qv_stop("'probs' must be numbers between 0 and 1", argument = "probs")
  one <- function(d, col) vapply(probs, function(pr)
    first_below(d$time, d[[col]], 1 - pr), 0)
  pick <- function(col) {
    m <- t(vapply(x$curves, one, numeric(length(probs)), col = col))
    m <- matrix(m, length(x$curves), length(probs),
                dimnames = list(x$labels, format(probs)))
    m
  }
  # The lower band reaches a level first, so it gives the lower limit.
  list(quantile = pick("surv"), lower = pick("lower"), upper = pick("upper"))
}

median_table <- function(x) {
  q <- quantile(x, 0.5)
  pct <- format(100 * x$conf_level)
  out <- cbind(n = x$n, events = x$events, median = q$quantile[, 1L],
               q$lower[, 1L], q$upper[, 1L])
  colnames(out)[4:5] <- paste0(pct, c("% LCL", "% UCL"))
  rownames(out) <- x$labels
  out
}

format.cox_survival <- function(x, digits = getOption("digits"), ...) {
  format(median_table(x), digits = digits)
}

print.cox_survival <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...) {
  cat("Survival curves from a Cox model (", x$conf_type,
      " confidence intervals)\n\n", sep = "")
  print(median_table(x), digits = digits, na.print = "NA")
  invisible(x)
}

summary.cox_survival <- function(object, times = NULL, ...) {
  check_unused_args("summary", ...)
  if (!is.null(times) && (!is.numeric(times) || any(!is.finite(times))))
    qv_stop("'times' must be finite numbers", argument = "times")
  rows <- lapply(seq_along(object$curves), function(i) {
    d <- object$curves[[i]]
    if (is.null(times)) return(d)
    j <- findInterval(times, d$time)
    pick <- function(col, at0) ifelse(j > 0L, d[[col]][pmax(j, 1L)], at0)
    at_risk <- vapply(times, function(t) {
      k <- which(d$time >= t)
      if (length(k)) d$n.risk[k[1L]] else 0
    }, 0)
    # Events in (previous time asked, t], the first interval from 0, as the
    # curve's own rows count the events at each time.
    upto <- vapply(times, function(t) sum(d$n.event[d$time <= t]), 0)
    o <- order(times)
    events <- upto
    events[o] <- upto[o] - c(0, upto[o][-length(o)])
    data.frame(curve = object$labels[i], time = times, n.risk = at_risk,
               n.event = events, surv = pick("surv", 1),
               cumhaz = pick("cumhaz", 0), std.err = pick("std.err", 0),
               lower = pick("lower", 1), upper = pick("upper", 1),
               stringsAsFactors = FALSE)
  })
  structure(list(table = do.call(rbind, rows), conf_level = object$conf_level,
                 conf_type = object$conf_type),
            class = "summary.cox_survival")
}

print.summary.cox_survival <- function(x,
                                       digits = max(3L, getOption("digits") - 3L),
                                       ...) {
  tab <- x$table
  cat("n.event: events since the previous time; std.err: of the cumulative ",
      "hazard\n\n", sep = "")
  for (cv in unique(tab$curve)) {
    cat(cv, "\n", sep = "")
    d <- tab[tab$curve == cv, -1L]
    rownames(d) <- NULL
    print(d, digits = digits)
    cat("\n")
  }
  invisible(x)
}

plot.cox_survival <- function(x, conf_int = TRUE, col = NULL, lty = 1,
                              xlab = "Time", ylab = "Survival",
                              legend_pos = "bottomleft", ...) {
  k <- length(x$curves)
  if (is.null(col))
    col <- if (k == 1L) "black" else grDevices::hcl.colors(k, "Dark 3")
  col <- rep_len(col, k)
  lty <- rep_len(lty, k)
  tmax <- max(unlist(lapply(x$curves, `[[`, "time")), 0)
  column <- if (conf_int) "lower" else "surv"
  lo <- min(unlist(lapply(x$curves, `[[`, column)), 1, na.rm = TRUE)
  plot(c(0, tmax), c(max(0, lo), 1), type = "n", xlab = xlab, ylab = ylab, ...)
  for (i in seq_len(k)) {
    d <- x$curves[[i]]
    lines(c(0, d$time), c(1, d$surv), type = "s", col = col[i], lty = lty[i],
          lwd = 2)
    if (conf_int) {
      lines(c(0, d$time), c(1, d$lower), type = "s", col = col[i], lty = 3)
      lines(c(0, d$time), c(1, d$upper), type = "s", col = col[i], lty = 3)
    }
  }
  if (k > 1L && !is.null(legend_pos))
    legend(legend_pos, legend = x$labels, col = col, lty = lty, lwd = 2,
           bty = "n")
  invisible(x)
}
