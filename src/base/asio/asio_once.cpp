// Asio's own functions, compiled once for the whole build (see
// src/base/asio/CMakeLists.txt); every other unit only declares them.
#if defined(BOOST_ASIO_SEPARATE_COMPILATION)
#include <boost/asio/impl/src.hpp>
#endif
