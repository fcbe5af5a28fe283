# The library's sources, listed once: the library itself (tonkit/) and its
# instrumented twin in the fuzz build (fuzz/) both take them from here.
set(TONKIT_SOURCES
  assert.cpp
  charset.cpp
  eventkinds.cpp
  eventsource.cpp
  gmnames.cpp
  handlers.cpp
  meter.cpp
  metasysex.cpp
  midicopier.cpp
  midievent.cpp
  midimerger.cpp
  midistream.cpp
  miditrack.cpp
  midiwriter.cpp
  names.cpp
  primitives.cpp
  reader.cpp
  songload.cpp
  songmerge.cpp
  songnotes.cpp
  songsave.cpp
  songwalk.cpp
  sysexpatterns.cpp
  tempomap.cpp
  timecode.cpp
  timeconv.cpp
  track.cpp
  writeevent.cpp
  writerevents.cpp)
list(TRANSFORM TONKIT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
