# Shared by the toolchain files beside it, which set KVTRIPLET (the prefix
# of Debian's cross compiler), KVMULTIARCH (Debian's name for the target's
# library folders) and CMAKE_SYSTEM_PROCESSOR. The libraries come from the
# multiarch folders, or from KELVORIN_SYSROOT: Debian packages of the target
# unpacked there (scripts/cross makes one), where multiarch cannot install
# them beside the machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${KVTRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KVMULTIARCH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVORIN_SYSROOT)
if(KELVORIN_SYSROOT)
	set(CMAKE_FIND_ROOT_PATH ${KELVORIN_SYSROOT})
	set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
	set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
	set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
	# jconfig.h and the like live in the target's own include folder.
	set(CMAKE_CXX_FLAGS_INIT
	    "-isystem ${KELVORIN_SYSROOT}/usr/include/${KVMULTIARCH}")
	# The libraries' own dependencies, such as libpng's zlib.
	set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${KELVORIN_SYSROOT}/usr/lib/${KVMULTIARCH}:${KELVORIN_SYSROOT}/lib/${KVMULTIARCH}")
endif()
