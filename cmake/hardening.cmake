# The hardening a distribution builds its packages with (Debian's
# dpkg-buildflags with hardening=+all): fortified libc calls, stack
# protectors, a read-only GOT bound at start and position-independent
# executables. For the optimized builds on ELF systems (the fortified calls
# need the optimizer); not for the sanitizer and fuzz builds, whose run-time
# checks replace the fortified calls; not for Windows, whose PE files know
# no RELRO; not for the page's WebAssembly, which has no stack guard.
option(QM_HARDEN "Build the optimized configurations hardened (fortify, stack protector, RELRO, BIND_NOW, PIE)" ON)

if(QM_HARDEN AND NOT WIN32 AND NOT EMSCRIPTEN AND NOT QM_SANITIZE AND NOT QM_SANITIZE_THREAD AND NOT QM_BUILD_FUZZ)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(qm_optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # A compiler that fortifies by default would see a second definition.
  add_compile_options("$<${qm_optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                      "$<${qm_optimized}:-fstack-protector-strong>")
  add_link_options("$<${qm_optimized}:LINKER:-z,relro,-z,now>")
endif()
