# The library's sources, listed once: the library itself (tonkit/) and its
# instrumented twin in the fuzz build (fuzz/) both take them from here.
set(TONKIT_SOURCES
  assert.cpp
  gmnames.cpp
  handlers.cpp
  metasysex.cpp
  midicopier.cpp
  midimerger.cpp
  midistream.cpp
  midiwriter.cpp
  names.cpp
  primitives.cpp
  reader.cpp
  sysexpatterns.cpp
  timeconv.cpp
  track.cpp
  writerevents.cpp)
list(TRANSFORM TONKIT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
