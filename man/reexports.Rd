\name{reexports}
\docType{import}
\alias{reexports}
\alias{tidy}
\alias{glance}
\alias{augment}
\title{Objects Exported from Other Packages}
\description{
  These objects are imported from other packages and exported here, so that
  they can be called without loading those packages:
  \describe{
    \item{generics}{\code{\link[generics]{tidy}},
      \code{\link[generics]{glance}}, \code{\link[generics]{augment}}}
  }
}
\keyword{internal}
