# The version texts in the pages people read are the build's: every
# "name vX.Y (Mon DD YYYY)" in FILES (;-separated) is TONKIT_VERSIONTEXT or
# NOXTUNE_VERSIONTEXT, and PAGE (noxtune's man page) shows both as
# noxtune --version prints them.
#   cmake -DTONKIT_VERSIONTEXT=... -DNOXTUNE_VERSIONTEXT=... -DPAGE=... -DFILES=... -P versiontexts.cmake
set(failed FALSE)
foreach(file IN LISTS FILES)
  file(READ "${file}" text)
  string(REGEX MATCHALL "[a-z]+ v[0-9]+(\\.[0-9]+)* \\([A-Z][a-z][a-z] [0-9]+ [0-9]+\\)" found "${text}")
  foreach(version IN LISTS found)
    if(NOT version STREQUAL TONKIT_VERSIONTEXT AND NOT version STREQUAL NOXTUNE_VERSIONTEXT)
      message(SEND_ERROR "${file}: \"${version}\" is neither \"${TONKIT_VERSIONTEXT}\" nor \"${NOXTUNE_VERSIONTEXT}\"")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
file(READ "${PAGE}" page)
foreach(wanted "${NOXTUNE_VERSIONTEXT}, built on ${TONKIT_VERSIONTEXT}" "\"${NOXTUNE_VERSIONTEXT}\"")
  string(FIND "${page}" "${wanted}" at)
  if(at LESS 0)
    message(SEND_ERROR "${PAGE} does not show ${wanted}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "version texts agree with the build")
endif()
