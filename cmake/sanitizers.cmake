# ZELT_SANITIZE: builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, for the
# second test pass of scripts/test (its own build folder). Any finding stops the program that
# made it, so a test that triggers one fails instead of passing with a log line.
option(ZELT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ZELT_SANITIZE)
  set(_zelt_sanitizers -fsanitize=address,undefined)
  add_compile_options(${_zelt_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(${_zelt_sanitizers})
  # GCC's flow analysis of the instrumented standard headers (std::regex, std::function) warns
  # of uninitialised members that are not; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endif()
