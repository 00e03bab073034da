# riscv64 with Debian's cross compiler riscv64-linux-gnu-g++: scripts/cross riscv64
set(KVTRIPLET riscv64-linux-gnu)
set(KVMULTIARCH riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
