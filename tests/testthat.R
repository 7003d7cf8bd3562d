library(testthat)
library(quolvin64)

test_check("quolvin64")
