// Boost.JSON compiled into this library, for builds without Debian's libboost_json (Windows).
#include <boost/json/src.hpp>
