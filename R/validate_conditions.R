# The conditions of the package.
#
# Every error of the package is a condition of class "quolvin64_error" and
# every warning one of class "quolvin64_warning"; each carries the name of
# the argument at fault (or NULL) in its field 'argument'. Subclasses in
# front of these say more, with fields of their own:
#   quolvin64_bad_row     an error about one row of an argument (fields
#                         row, what, detail)
#   quolvin64_bad_length  an argument of the wrong length
#   quolvin64_unused_argument  an argument the function does not take
#                         (argument: its name, or "..." when it came
#                         without one)
#   quolvin64_plink_error an error about a PLINK file or its index (file)
# and the warnings of the fit and the screen have a subclass each. Code that
# handles them tests the class and reads the fields, never the message.

# The condition object: 'type' "error" or "warning", 'class' the subclasses
# in front of "quolvin64_<type>", 'fields' further fields (a named list).
qv_condition <- function(message, type, argument = NULL, class = NULL,
                         fields = list()) {
  structure(
    c(list(message = message, call = NULL, argument = argument), fields),
    class = c(class, paste0("quolvin64_", type), type, "condition"))
}

# Stops with the message pasted from '...'.
qv_stop <- function(..., argument = NULL, class = NULL, fields = list())
  stop(qv_condition(paste0(...), "error", argument, class, fields))

# Warns with the message made from '...' as warning() makes it.
qv_warn <- function(..., argument = NULL, class = NULL, fields = list())
  warning(qv_condition(.makeMessage(...), "warning", argument,
                       class, fields))

# Stops because row 'row' of argument 'name' is wrong. The message is
# 'what', then "row <row>", then 'detail', for example
# "'weights' must be non-negative: " "row 5" " is -0.5". The condition
# keeps the three parts (fields what, row, detail), so that a caller who
# knows the rows under other labels can say the same of its own row
# (relabel_rows()).
qv_stop_row <- function(name, row, what, detail) {
  qv_stop(what, "row ", row, detail, argument = name,
          class = "quolvin64_bad_row",
          fields = list(row = row, what = what, detail = detail))
}
