# The sensor DSP: Hexagon, freestanding, clang and ld.lld. Only the nanoapp builds here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR hexagon)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET hexagon)
set(CMAKE_CXX_COMPILER_TARGET hexagon)
set(CMAKE_C_FLAGS_INIT "-ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib")
# No C library to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ORVELT_NANOAPP_ONLY ON CACHE BOOL "")
set(ORVELT_FREESTANDING ON CACHE BOOL "")
set(ORVELT_TARGET_TAG "hexagon" CACHE STRING "")
# Code size is what counts on the DSP. Without a runtime library to link, the register
# save/restore routines that clang calls at -Os are not available: keep the saves inline.
set(ORVELT_NANOAPP_OPTIMIZE "-Os;-mllvm;-spill-func-threshold-Os=1000" CACHE STRING "")
