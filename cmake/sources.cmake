# The core's sources, for the native and the web build alike: the numeric
# rules, the simulation, the dialogue, the charts and the report, the answer
# key, the cycle and the player, and of the platform layer the parts that
# are plain code (the console reader, the surface with its font, file
# writing). The backends are not in it: the
# terminal, the PNG encoder, the window and the page are libraries or
# sources of their own, and each build adds those it has.
set(echolab_core_sources
  src/numeric/soft_extended.cpp
  src/numeric/exp.cpp
  src/simulation/simulation.cpp
  src/simulation/fast_sweep.cpp
  src/dialogue/dialogue.cpp
  src/presentation/charts.cpp
  src/presentation/readout.cpp
  src/presentation/pictures.cpp
  src/presentation/report.cpp
  src/presentation/chart_screen.cpp
  src/answer_key/answer_key.cpp
  src/answer_key/print_chart.cpp
  src/cycle/cycle.cpp
  src/player/player.cpp
  src/platform/console.cpp
  src/platform/surface.cpp
  src/platform/font8x8.cpp
  src/platform/files.cpp
)
list(TRANSFORM echolab_core_sources PREPEND ${PROJECT_SOURCE_DIR}/)
