# 32-bit x86 with the host's multilib g++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(flags "-m32")
if(NOT EXISTS /usr/include/asm)
  # Without the gcc-multilib package (it conflicts with the ARM cross compiler) nothing links
  # the kernel's asm headers for -m32; the x86_64 ones serve both word sizes.
  string(APPEND flags " -idirafter /usr/include/x86_64-linux-gnu")
endif()
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(ORVELT_TARGET_TAG "x86" CACHE STRING "")
