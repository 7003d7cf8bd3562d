# Subjects matched to the samples of a source by family and individual id:
# cox_screen(ids = data.frame(fid, iid)).
#
# PLINK and Oxford sample files name each sample by a family id and an
# individual id, and the same individual id may occur in two families:
# such subjects are matched by the pair. As with individual ids alone,
# every subject must be found, and samples that are no subject are left
# out.

# TRUE when 'ids' gives family and individual ids: a data frame or a
# matrix (a vector gives individual ids alone).
screen_ids_are_pairs <- function(ids) is.data.frame(ids) || is.matrix(ids)

# Rows of the source for the n subjects of 'ids', two columns fid and iid
# (by those names, or the first and second column); 'source' is the
# source's data frame of fid and iid, or NULL when it has none.
check_screen_fid_iid <- function(ids, source, n) {
  named <- all(c("fid", "iid") %in% colnames(ids))
  if (!named && NCOL(ids) != 2L)
    qv_stop("'ids' as a table must have two columns, the family and the ",
            "individual id of each subject (or columns named fid and iid), ",
            "not ", NCOL(ids), argument = "ids")
  cols <- if (named) c("fid", "iid") else 1:2
  fid <- ids[, cols[1L]]
  iid <- ids[, cols[2L]]
  if (is.list(fid) || is.list(iid) || !is.atomic(fid) || !is.atomic(iid))
    qv_stop("'ids' must have two columns of identifiers, fid and iid",
            argument = "ids")
  fid <- as.character(fid)
  iid <- as.character(iid)
  if (length(fid) != n)
    qv_stop("'ids' has ", length(fid), " rows but 'time' has ", n,
            " elements, one per subject", argument = "ids")
  bad <- which(is.na(fid) | is.na(iid))
  if (length(bad))
    qv_stop("'ids' must not be missing: row ", bad[1L], " has NA",
            argument = "ids")
  key <- screen_pair_key(fid, iid)
  dup <- anyDuplicated(key)
  if (dup)
    qv_stop("'ids' must be unique: row ", dup, " repeats family '",
            fid[dup], "', individual '", iid[dup], "'", argument = "ids")
  if (is.null(source))
    qv_stop("'ids' gives family and individual ids but 'candidates' has ",
            "no family ids to match them to", argument = "ids")
  source_key <- screen_pair_key(source$fid, source$iid)
  dup <- anyDuplicated(source_key)
  if (dup)
    qv_stop("the samples of 'candidates' must be unique: family '",
            source$fid[dup], "', individual '", source$iid[dup],
            "' repeats (sample ", dup, ")", argument = "candidates")
  rows <- match(key, source_key)
  if (anyNA(rows)) {
    miss <- which(is.na(rows))
    qv_stop(length(miss), " subject(s) of 'ids' are not samples of ",
            "'candidates': ", paste0("row ", utils::head(miss, 5L), " ('",
                                     fid[utils::head(miss, 5L)], "' '",
                                     iid[utils::head(miss, 5L)], "')",
                                     collapse = ", "),
            if (length(miss) > 5L) ", ...", argument = "ids")
  }
  rows
}

# One string per pair that no other pair shares: the length of the family
# id in bytes tells where it ends.
screen_pair_key <- function(fid, iid)
  paste0(nchar(fid, type = "bytes"), " ", fid, iid)

screen_source_family_rows <- function(src) {
  if (src$kind == "function") return(NULL)
  out <- screen_source_fid_iid(src$data)
  if (is.null(out)) return(NULL)
  data.frame(fid = as.character(out$fid), iid = as.character(out$iid),
             stringsAsFactors = FALSE)
}
