// Asio's TLS functions, compiled once for the whole build beside Asio's
// own (see src/base/asio/CMakeLists.txt).
#if defined(BOOST_ASIO_SEPARATE_COMPILATION)
#include <boost/asio/ssl/impl/src.hpp>
#endif
