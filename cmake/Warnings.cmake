# Every target links vantile_warnings; the dev preset turns the warnings into errors.
option(VANTILE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(vantile_warnings INTERFACE)
target_compile_options(vantile_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
  $<$<BOOL:${VANTILE_WARNINGS_AS_ERRORS}>:-Werror>)
