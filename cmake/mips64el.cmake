# mips64el with Debian's cross compiler mips64el-linux-gnuabi64-g++: scripts/cross mips64el
set(KVTRIPLET mips64el-linux-gnuabi64)
set(KVMULTIARCH mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
