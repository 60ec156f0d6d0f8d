// The URL library's compiled part, built with the program and each module that parses URLs
// rather than loaded as a shared library (its static archive is not position-independent).
#include <boost/url/src.hpp>
