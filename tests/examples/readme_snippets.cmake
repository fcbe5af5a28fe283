# Turns the README's writer, copier, merger, song and view snippets into one
# program, so that the build fails when they no longer compile and the test
# runs them.
#   cmake -DREADME=README.md -DOUT=readme_snippets.cpp -P readme_snippets.cmake
file(READ ${README} readme)

# The first C++ block after marker, as the body of a function called name.
function(snippet marker name)
  string(FIND "${readme}" "${marker}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${README} has no ${marker} paragraph")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```cpp\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "no C++ block after ${marker} in ${README}")
  endif()
  math(EXPR start "${start} + 7")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "```\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(code "${code}\n// ${marker}\nint ${name}()\n{\n{\n${block}}\nreturn 0;\n}\n" PARENT_SCOPE)
endfunction()

set(code "// Made from the README by readme_snippets.cmake; do not edit.\n#include <tonkit/tonkit.h>\n#include <cstdio>\n")
snippet("**Writing.**" writing)
snippet("**Copying**" copying)
snippet("**All tracks in time order**" merging)
snippet("*The merger's header messages*" lister)
snippet("**Songs in memory.**" songs)
snippet("**Views of a song**" views)
snippet("**Events as values**" events)
snippet("**Names.**" names)
file(READ ${CMAKE_CURRENT_LIST_DIR}/readme_snippets_main.cpp main)
file(WRITE ${OUT}.new "${code}\n${main}")
# Rewritten only when changed, so that the program is not rebuilt for nothing.
configure_file(${OUT}.new ${OUT} COPYONLY)
file(REMOVE ${OUT}.new)
