# Builds data/rossi.rda, the recidivism data of Rossi, Berk and Lenihan
# (1980), from the copy in Debian's r-cran-cardata package (run `make data`;
# the package needs it only here, never at run time).
if (!requireNamespace("carData", quietly = TRUE))
  stop("the carData package is needed to rebuild the data (make data)")
env <- new.env()
utils::data("Rossi", package = "carData", envir = env)
src <- env$Rossi
rossi <- src[, c("week", "arrest", "fin", "age", "race", "wexp", "mar",
                 "paro", "prio", "educ")]
rownames(rossi) <- NULL
stopifnot(nrow(rossi) == 432L, is.factor(rossi$fin), is.factor(rossi$race),
          is.factor(rossi$wexp), is.factor(rossi$mar), is.factor(rossi$paro))
save(rossi, file = "data/rossi.rda", compress = "xz", version = 2)
