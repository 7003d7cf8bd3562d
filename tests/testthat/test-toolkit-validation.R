# Every check of the fitted-model toolkit stops with the package's classed
# condition, whose field 'argument' names the argument at fault and whose
# message names it too; an error about one row carries the row.

vd <- data.frame(t = c(5, 3, 8, 2, 7, 3, 9, 4, 6, 1),
                 s = c(1, 0, 1, 1, 0, 1, 1, 0, 1, 1),
                 a = c(1, 2, 3, 4, 5, 6, 2, 1, 4, 3),
                 b = c(0, 1, 0, 1, 1, 0, 0, 1, 1, 0),
                 g = rep(c("s1", "s2"), 5))
fit <- cox_fit(cbind(t, s) ~ a + b, data = vd)
sfit <- cox_fit(cbind(t, s) ~ a + strata(g), data = vd)
mfit <- cox_fit(cbind(vd$a, vd$b), vd$t, vd$s)
smfit <- cox_fit(cbind(vd$a, vd$b), vd$t, vd$s, strata = vd$g)
null_fit <- cox_fit(cbind(t, s) ~ 1, data = vd)
other_rows <- cox_fit(cbind(t, s) ~ a, data = vd[-1, ])
only_a <- cox_fit(cbind(t, s) ~ a, data = vd)
only_b <- cox_fit(cbind(t, s) ~ b, data = vd)
no_data <- fit
no_data$x <- NULL
neg <- cox_fit(vd$a, vd$t - 2, vd$s)
m2 <- cbind(1:2, 0:1)
cs <- cox_survival(fit)
pht <- ph_test(fit)

# The call, the class in front of "quolvin64_error" (or that class itself),
# the argument and, for an error about a row, the row.
toolkit_errors <- list(
  # predict()
  list(quote(predict(fit, type = "hazard")), "quolvin64_error", "type"),
  list(quote(predict(fit, reference = "mean")), "quolvin64_error",
       "reference"),
  list(quote(predict(fit, se.fit = NA)), "quolvin64_error", "se.fit"),
  list(quote(predict(fit, type = "survival", se.fit = TRUE)),
       "quolvin64_error", "se.fit"),
  list(quote(predict(fit, vd[1:2, ], type = "survival", times = 1:3)),
       "quolvin64_bad_length", "times"),
  list(quote(predict(fit, vd[1:2, ], type = "survival", times = "1")),
       "quolvin64_error", "times"),
  list(quote(predict(no_data)), "quolvin64_error", "object"),
  list(quote(predict(fit, 1:3)), "quolvin64_error", "newdata"),
  list(quote(predict(sfit, data.frame(a = 1:2, g = c("s1", "s9")))),
       "quolvin64_bad_row", "newdata", 2L),
  list(quote(predict(sfit, data.frame(a = 1, g = "s1"), type = "expected")),
       "quolvin64_error", "newdata"),
  list(quote(predict(mfit, matrix(1, 2, 3))), "quolvin64_error", "newdata"),
  list(quote(predict(mfit, list(z = m2))), "quolvin64_error", "newdata"),
  list(quote(predict(mfit, list(x = m2), type = "expected")),
       "quolvin64_error", "newdata"),
  list(quote(predict(mfit, list(x = m2, time = 1:3), type = "expected")),
       "quolvin64_bad_length", "newdata"),
  list(quote(predict(mfit, list(x = m2, offset = c("0", "1")))),
       "quolvin64_error", "newdata"),
  list(quote(predict(mfit, matrix(c("1", "2"), 1))), "quolvin64_error",
       "newdata"),
  list(quote(predict(smfit, m2)), "quolvin64_error", "newdata"),
  list(quote(predict(smfit, list(x = m2, strata = "s1"))),
       "quolvin64_bad_length", "newdata"),
  list(quote(predict(smfit, list(x = m2, strata = c("s2", "s9")))),
       "quolvin64_bad_row", "newdata", 2L),
  list(quote(predict(fit, NULL, "lp", FALSE, "sample", NULL, 3)),
       "quolvin64_unused_argument", "..."),
  # residuals() and concordance()
  list(quote(residuals(fit, "pearson")), "quolvin64_error", "type"),
  list(quote(residuals(fit, "score", TRUE)), "quolvin64_unused_argument",
       "..."),
  list(quote(concordance(sfit, data.frame(a = 1, g = "s1"))),
       "quolvin64_error", "newdata"),
  # cox_survival(), its summary and quantiles, baseline_hazard()
  list(quote(cox_survival(1)), "quolvin64_error", "fit"),
  list(quote(cox_survival(fit, conf_level = 1)), "quolvin64_error",
       "conf_level"),
  list(quote(cox_survival(fit, conf_type = "logit")), "quolvin64_error",
       "conf_type"),
  list(quote(cox_survival(sfit, data.frame(a = 1:3, g = c("s1", "s2", NA)))),
       "quolvin64_bad_row", "newdata", 3L),
  list(quote(quantile(cs, 2)), "quolvin64_error", "probs"),
  list(quote(quantile(cs, conf.int = FALSE)), "quolvin64_unused_argument",
       "conf.int"),
  list(quote(summary(cs, times = c(1, NA))), "quolvin64_error", "times"),
  list(quote(summary(cs, extend = TRUE)), "quolvin64_unused_argument",
       "extend"),
  list(quote(baseline_hazard(fit, centered = NA)), "quolvin64_error",
       "centered"),
  list(quote(baseline_hazard(no_data)), "quolvin64_error", "fit"),
  # ph_test() and its plot, the forest plot
  list(quote(ph_test(fit, "sqrt")), "quolvin64_error", "transform"),
  list(quote(ph_test(null_fit)), "quolvin64_error", "fit"),
  list(quote(ph_test(neg, "log")), "quolvin64_error", "transform"),
  list(quote(plot(pht, "zz")), "quolvin64_error", "covariate"),
  list(quote(plot(null_fit)), "quolvin64_error", "x"),
  list(quote(plot(fit, conf.level = 95)), "quolvin64_error", "conf.level"),
  # anova(): the fits come through '...'
  list(quote(anova(fit, test = "Chisq")), "quolvin64_unused_argument",
       "test"),
  list(quote(anova(fit, 3)), "quolvin64_error", "..."),
  list(quote(anova(fit, other_rows)), "quolvin64_error", "..."),
  list(quote(anova(only_a, only_b)), "quolvin64_error", "..."),
  # tidy(), glance(), augment(), confint()
  list(quote(tidy(fit, exponentiate = "yes")), "quolvin64_error",
       "exponentiate"),
  list(quote(tidy(fit, conf.int = TRUE, conf.level = 0)), "quolvin64_error",
       "conf.level"),
  list(quote(glance(fit, newdata = vd)), "quolvin64_unused_argument",
       "newdata"),
  list(quote(augment(fit, se.fit = TRUE)), "quolvin64_unused_argument",
       "se.fit"),
  list(quote(augment(no_data)), "quolvin64_error", "x"),
  list(quote(augment(fit, data = vd[1:3, ])), "quolvin64_bad_length",
       "data"),
  list(quote(augment(fit, type.predict = "hazard")), "quolvin64_error",
       "type.predict"),
  list(quote(augment(fit, type.residuals = "schoenfeld")),
       "quolvin64_error", "type.residuals"),
  list(quote(augment(fit, type.predict = "survival", se_fit = TRUE)),
       "quolvin64_error", "se_fit"),
  list(quote(augment(fit, newdata = vd, type.predict = "risk",
                     se_fit = "yes")), "quolvin64_error", "se_fit"),
  list(quote(confint(fit, level = 2)), "quolvin64_error", "level"),
  list(quote(confint(fit, method = "profile")), "quolvin64_unused_argument",
       "method")
)

test_that("each check of the toolkit raises its class and argument", {
  for (case in toolkit_errors) {
    label <- deparse(case[[1L]], width.cutoff = 500L)
    cnd <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(cnd, "quolvin64_error")
    if (!inherits(cnd, "quolvin64_error")) {
      fail(paste(label, "raised:", conditionMessage(cnd)))
      next
    }
    expect_s3_class(cnd, case[[2L]])
    expect_identical(cnd$argument, case[[3L]], info = label)
    msg <- conditionMessage(cnd)
    if (case[[3L]] != "...")
      expect_match(msg, case[[3L]], fixed = TRUE, info = label)
    if (length(case) > 3L) {
      expect_identical(cnd$row, case[[4L]], info = label)
      expect_match(msg, paste0("row ", case[[4L]], " "), info = label)
    }
  }
})

test_that("the methods still take what their generics pass", {
  # print and format pass '...' on; as.data.frame is given the arguments of
  # data.frame(); the plots pass graphical parameters to plot().
  expect_output(print(cs, quote = FALSE))
  expect_output(print(summary(cs, times = 2), right = FALSE))
  expect_output(print(pht, quote = FALSE))
  expect_s3_class(as.data.frame(cs, stringsAsFactors = FALSE), "data.frame")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, lwd = 2))
  expect_silent(plot(cs, lwd = 2))
  # Fits given by name are fits, whatever the name.
  expect_equal(anova(only_a, larger = fit), anova(only_a, fit))
})

test_that("augment keeps a residual of several columns on the fit's rows", {
  d <- vd
  d$a[3] <- NA
  f <- cox_fit(cbind(t, s) ~ a + b, data = d, na.action = na.exclude)
  au <- augment(f, data = d, type.residuals = "score")
  expect_equal(au$.resid, unname(residuals(f, "score")))
  expect_true(all(is.na(au$.resid[3, ])))
  au <- augment(f, type.residuals = "dfbeta")
  expect_equal(au$.resid, unname(residuals(f, "dfbeta")[-3, ]))
})
