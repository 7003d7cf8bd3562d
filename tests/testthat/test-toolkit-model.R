# Robust variance, anova, the formula interface (strata(), status codes,
# model frame and matrix) and the tidy methods.

model_frame <- function(d) {
  data.frame(t = d$time, s = d$status, a = d$x[, 1], b = d$x[, 2],
             g = d$strata, w = d$weights,
             id = rep(seq_len(ceiling(length(d$time) / 3)), each = 3)[
               seq_along(d$time)])
}

test_that("the robust variance is the sandwich of the score contributions", {
  d <- tk_data(30, 41)
  fit <- tk_fit(d, robust = TRUE)
  V <- fit$var
  U <- tk_score_resid(d, coef(fit))
  sandwich <- V %*% crossprod(U) %*% V
  expect_equal(vcov(fit), sandwich, ignore_attr = TRUE, tolerance = 1e-10)
  b <- coef(fit)
  expect_equal(fit$wald_test[["statistic"]], drop(b %*% solve(sandwich, b)),
               tolerance = 1e-8)

  # Clusters: the contributions are summed within each cluster first.
  df <- model_frame(d)
  cfit <- cox_fit(cbind(t, s) ~ a + b, data = df, weights = w,
                  strata = g, cluster = id)
  Uc <- rowsum(tk_score_resid(d, coef(cfit)), df$id)
  expect_equal(vcov(cfit), cfit$var %*% crossprod(Uc) %*% cfit$var,
               ignore_attr = TRUE, tolerance = 1e-10)
  tab <- summary(cfit)$coefficients
  expect_equal(colnames(tab), c("coef", "exp(coef)", "se(coef)", "robust se",
                                "z", "Pr(>|z|)"))
  expect_equal(unname(tab[, "se(coef)"]), unname(sqrt(diag(cfit$var))))
  expect_equal(unname(tab[, "z"]), unname(coef(cfit) / sqrt(diag(vcov(cfit)))))
  expect_output(print(summary(cfit)), "Robust \\(sandwich\\) variance from 10")
  # Clusters make the fit robust unless robust = FALSE says otherwise,
  # which contradicts them.
  expect_equal(vcov(cox_fit(cbind(t, s) ~ a + b, data = df, weights = w,
                            strata = g, cluster = id, robust = TRUE)),
               vcov(cfit))
  contradictions <- list(
    formula = quote(cox_fit(cbind(t, s) ~ a + b, data = df, cluster = id,
                            robust = FALSE)),
    matrix = quote(cox_fit(d$x, d$time, d$status, cluster = df$id,
                           robust = FALSE)))
  for (nm in names(contradictions)) {
    err <- tryCatch(eval(contradictions[[nm]]), error = identity)
    expect_s3_class(err, "quolvin64_error")
    expect_identical(err$argument, "robust", label = nm)
    expect_match(conditionMessage(err), "'cluster' is given", label = nm)
  }
  expect_error(cox_fit(d$x, d$time, d$status, cluster = 1:3),
               "'cluster' has 3 elements")
  expect_error(cox_fit(d$x, d$time, d$status, robust = NA),
               "'robust' must be TRUE or FALSE")
})

test_that("anova compares nested fits by likelihood ratio", {
  f0 <- cox_fit(cbind(week, arrest) ~ age, data = rossi)
  f1 <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
  f2 <- cox_fit(cbind(week, arrest) ~ age + prio + fin + mar, data = rossi)
  tab <- anova(f0, f2, f1)
  lr <- 2 * c(f1$loglik[2] - f0$loglik[2], f2$loglik[2] - f1$loglik[2])
  expect_equal(tab$Chisq[-1], lr)
  expect_equal(tab$Df[-1], c(1, 2))
  expect_equal(tab$`Pr(>|Chi|)`[-1], pchisq(lr, c(1, 2), lower.tail = FALSE))

  seq_tab <- anova(f2)
  null_ll <- cox_fit(cbind(week, arrest) ~ 1, data = rossi)$loglik[2]
  ll <- c(null_ll, f0$loglik[2], f1$loglik[2],
          cox_fit(cbind(week, arrest) ~ age + prio + fin,
                  data = rossi)$loglik[2], f2$loglik[2])
  expect_equal(seq_tab$loglik, ll)
  expect_equal(rownames(seq_tab), c("NULL", "age", "prio", "fin", "mar"))
  expect_equal(seq_tab$Df, c(NA, 1, 1, 1, 1))

  other_rows <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi[-1, ])
  expect_error(anova(f0, other_rows), "not made on the same rows")
  expect_error(anova(f0, cox_fit(cbind(week, arrest) ~ prio, data = rossi)),
               "not nested")
  expect_error(anova(f0, lm(week ~ age, rossi)), "is not a cox_fit")
})

test_that("strata() in the formula stratifies like the strata argument", {
  d <- tk_data(40, 42)
  df <- model_frame(d)
  df$h <- rep(c("u", "v", "v", "u", "u"), 8)
  by_term <- cox_fit(cbind(t, s) ~ a + strata(g) + b, data = df, weights = w)
  by_arg <- cox_fit(cbind(t, s) ~ a + b, data = df, weights = w, strata = g)
  expect_equal(coef(by_term), coef(by_arg))
  expect_equal(by_term$loglik, by_arg$loglik)
  expect_equal(colnames(model.matrix(by_term)), c("a", "b"))
  two <- cox_fit(cbind(t, s) ~ a + b + strata(g, h), data = df)
  inter <- cox_fit(cbind(t, s) ~ a + b, data = df,
                   strata = interaction(g, h))
  expect_equal(coef(two), coef(inter))
  expect_equal(levels(two$strata), c("g=s1, h=u", "g=s1, h=v", "g=s2, h=u",
                                     "g=s2, h=v"))
  both <- cox_fit(cbind(t, s) ~ a + b + strata(g), data = df, strata = h)
  expect_equal(coef(both), coef(inter))
  expect_error(cox_fit(cbind(t, s) ~ a * strata(g), data = df),
               "must not interact")
})

test_that("status may be 0/1, logical or 1/2", {
  d <- tk_data(30, 43)
  ref <- cox_fit(d$x, d$time, d$status)
  codes <- list(logical = d$status == 1, one_two = d$status + 1)
  for (nm in names(codes)) {
    expect_equal(coef(cox_fit(d$x, d$time, codes[[nm]])), coef(ref),
                 label = nm)
    df <- data.frame(t = d$time, s = codes[[nm]], a = d$x[, 1], b = d$x[, 2])
    expect_equal(coef(cox_fit(cbind(t, s) ~ a + b, data = df)), coef(ref),
                 label = nm)
  }
  expect_error(cox_fit(d$x, d$time, d$status + 2), "'status' must be 0")
})

test_that("model.frame and model.matrix rebuild the fit's data", {
  r <- rossi
  r$age[4] <- NA
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + strata(race), data = r)
  mf <- model.frame(fit)
  expect_equal(nrow(mf), 431L)
  expect_equal(names(mf), c("cbind(week, arrest)", "fin", "age",
                            "strata(race)"))
  mm <- model.matrix(fit)
  expect_equal(unname(mm), unname(model.matrix(~ fin + age, r)[, -1]),
               ignore_attr = TRUE)
  expect_equal(rownames(mm), rownames(r)[-4])
  expect_equal(colnames(mm), c("finyes", "age"))
  expect_equal(attr(mm, "assign"), c(1L, 2L))
  stored <- cox_fit(cbind(week, arrest) ~ fin + age, data = r, model = TRUE)
  expect_equal(dim(model.frame(stored)), c(431L, 3L))
  # A fit made inside a function rebuilds its frame there.
  inside <- function() {
    local_data <- rossi[1:200, ]
    cox_fit(cbind(week, arrest) ~ prio, data = local_data)
  }
  expect_equal(nrow(model.frame(inside())), 200L)
  mfit <- cox_fit(cbind(a = rossi$age, p = rossi$prio), rossi$week,
                  rossi$arrest)
  expect_equal(colnames(model.matrix(mfit)), c("a", "p"))
  expect_equal(names(model.frame(mfit)), c("time", "status", "a", "p"))
})

test_that("tidy, glance and augment follow broom's conventions", {
  r <- rossi
  r$prio[2] <- NA
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = r,
                 na.action = na.exclude)
  td <- tidy(fit, conf.int = TRUE, conf.level = 0.9)
  ci <- confint(fit, level = 0.9)
  expect_equal(td$term, names(coef(fit)))
  expect_equal(td$estimate, unname(coef(fit)))
  expect_equal(td$std.error, unname(sqrt(diag(vcov(fit)))))
  expect_equal(cbind(td$conf.low, td$conf.high), unname(ci))
  te <- tidy(fit, exponentiate = TRUE, conf.int = TRUE, conf.level = 0.9)
  expect_equal(te$estimate, unname(exp(coef(fit))))
  expect_equal(cbind(te$conf.low, te$conf.high), unname(exp(ci)))
  expect_false("conf.low" %in% names(tidy(fit)))

  gl <- glance(fit)
  expect_equal(nrow(gl), 1L)
  expect_equal(gl$logLik, fit$loglik[2])
  expect_equal(gl$concordance, concordance(fit)$concordance)
  expect_equal(gl$AIC, -2 * fit$loglik[2] + 2 * 3)

  au <- augment(fit, data = r)
  expect_equal(nrow(au), 432L)
  expect_true(is.na(au$.fitted[2]) && is.na(au$.resid[2]))
  expect_equal(au$.fitted[-2], unname(fitted(fit)[-2]))
  expect_equal(au$.resid[-2], unname(residuals(fit)[-2]))
  am <- augment(fit)
  expect_equal(nrow(am), 431L)
  an <- augment(fit, newdata = rossi[1:5, ], se_fit = TRUE)
  expect_equal(an$.fitted, unname(predict(fit, rossi[1:5, ])))
  expect_equal(an$.se.fit,
               unname(predict(fit, rossi[1:5, ], se.fit = TRUE)$se.fit))
  expect_error(augment(fit, data = rossi[1:10, ]), "'data' has 10 rows")
  expect_error(tidy(fit, conf.level = 2), "'conf.level'")
})

test_that("plot(fit) draws the forest plot", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
  expect_error(plot(cox_fit(cbind(week, arrest) ~ 1, data = rossi)),
               "no estimated coefficient")
})
