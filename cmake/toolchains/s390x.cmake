# Big-endian host build: s390x cross compiler, tests run under qemu user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
# Debian's s390x packages of libqelio's dependencies, unpacked by scripts/deps.sh.
set(QEL_S390X_SYSROOT /opt/qel-sysroot/s390x)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu ${QEL_S390X_SYSROOT} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x-static;-L;/usr/s390x-linux-gnu;-E;LD_LIBRARY_PATH=${QEL_S390X_SYSROOT}/usr/lib/s390x-linux-gnu)
