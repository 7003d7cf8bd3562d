# residuals() and deviance() of a cox_fit.
#
# martingale  status - exp(eta) L_i, with L_i the cumulative hazard the row
#             experienced up to its time (under Efron an event of a tie
#             group sees its group's k-th term weighted by 1 - k/d);
# deviance    sign(M) sqrt(-2 (M + status log(status - M)));
# score       each row's contribution to the score (its weight included);
#             the columns sum to the score at the fit;
# schoenfeld  x_i minus the expected covariate of an event at its time, one
#             row per event in the data's order; the weighted column sums
#             are the score;
# scaledsch   events x (Schoenfeld V) + coefficients;
# dfbeta      score contributions x V: to first order the coefficients
#             less those of the fit without the row, beta - beta(-i);
# dfbetas     dfbeta divided by the standard errors.
# Rows of weight zero get the martingale and deviance residuals of a new
# subject and no score contribution. Rows removed by na.exclude are padded
# back with NA.

residual_types <- c("martingale", "deviance", "score", "schoenfeld",
                    "scaledsch", "dfbeta", "dfbetas")

residuals.cox_fit <- function(object,
                              type = c("martingale", "deviance", "score",
                                       "schoenfeld", "scaledsch", "dfbeta",
                                       "dfbetas"), ..., collapse = NULL) {
  check_fit_object(object)
  check_unused_args("residuals", ...)
  type <- check_choice(type, residual_types, "type")
  collapse <- check_collapse(collapse, type, object)
  if (type %in% c("schoenfeld", "scaledsch"))
    return(schoenfeld_residuals(object, scaled = type == "scaledsch"))
  rt <- row_terms(object)
  labels <- object$row_names
  out <- switch(type,
    martingale = rt$martingale,
    deviance = deviance_residuals(rt$martingale, object$y[, "status"]),
    score = rt$score,
    dfbeta = rt$score %*% object$var,
    dfbetas = {
      se <- sqrt(diag(object$var))
      se[object$aliased] <- NA
      sweep(rt$score %*% object$var, 2L, se, "/")
    })
  if (is.matrix(out)) {
    dimnames(out) <- list(labels, names(object$coefficients))
  } else {
    names(out) <- labels
  }
  # Sums over the rows of each subject, named by the subject, in the order
  # in which the subjects first appear.
  if (!is.null(collapse)) {
    out <- rowsum(out, collapse, reorder = FALSE)
    return(if (type == "martingale") stats::setNames(out[, 1L],
                                                     rownames(out))
           else out)
  }
  naresid(object$na.action, out)
}

# The subject of each row for residuals(collapse =): one label per row of
# the fit, or per row of the data when na.action dropped some (those rows
# are then left out); none missing. Only residuals that add up over a
# subject's rows can be collapsed.
check_collapse <- function(collapse, type, fit) {
  if (is.null(collapse)) return(NULL)
  if (!type %in% c("martingale", "score", "dfbeta"))
    qv_stop("'collapse' sums the residuals of each subject, which only ",
            "the martingale, score and dfbeta residuals allow, not ",
            type, argument = "collapse")
  if (!is.atomic(collapse) || (!is.null(dim(collapse)) &&
                               length(dim(collapse)) > 1L))
    qv_stop("'collapse' must be a vector of subject labels, one per row",
            argument = "collapse")
  n <- nrow(fit$x)
  dropped <- fit$na.action
  if (length(collapse) == n + length(dropped) && length(dropped))
    collapse <- collapse[-as.integer(dropped)]
  if (length(collapse) != n)
    qv_stop("'collapse' has ", length(collapse), " elements but the fit has ",
            n, " rows", argument = "collapse")
  bad <- which(is.na(collapse))
  if (length(bad))
    qv_stop_row("collapse", bad[1L], "'collapse' must not be missing: ",
                " is NA")
  collapse
}

deviance_residuals <- function(martingale, status) {
  dev <- martingale + ifelse(status == 1, log(status - martingale), 0)
  sign(martingale) * sqrt(pmax(-2 * dev, 0))
}

schoenfeld_residuals <- function(fit, scaled = FALSE) {
  rs <- risk_set_terms(fit)
  kept <- which(fit$weights > 0)
  ev <- !is.na(rs$row_group)
  rows <- kept[ev]
  xc <- sweep(fit$x[rows, , drop = FALSE], 2L, fit$means)
  r <- xc - rs$xbar[rs$row_group[ev], , drop = FALSE]
  if (scaled)
    r <- sweep(fit$nevent * r %*% fit$var, 2L, used_coef(fit), "+")
  labels <- if (is.null(fit$row_names)) as.character(rows)
            else fit$row_names[rows]
  dimnames(r) <- list(labels, names(fit$coefficients))
  attr(r, "time") <- fit$y[rows, "time"]
  r
}

deviance.cox_fit <- function(object, ...) {
  check_fit_object(object)
  m <- row_terms(object)$martingale
  d <- deviance_residuals(m, object$y[, "status"])
  sum(object$weights * d^2)
}
