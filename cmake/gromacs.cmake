# GROMACS trajectories (XTC, TRR) for the ensemble analysis, read through
# GROMACS's own library (Debian's libgromacs-dev).
#
# HINGEFIT_GROMACS: ON needs the library (configuring fails without it), OFF never
# uses it, AUTO (the default) uses it when it is installed. The result is
# HINGEFIT_GROMACS_ENABLED.
set(HINGEFIT_GROMACS AUTO CACHE STRING "GROMACS trajectories in the ensemble analysis: ON, OFF or AUTO")
set_property(CACHE HINGEFIT_GROMACS PROPERTY STRINGS ON OFF AUTO)
set(HINGEFIT_GROMACS_ENABLED FALSE)
if(NOT HINGEFIT_GROMACS STREQUAL "OFF")
  find_package(gromacs CONFIG QUIET)
  if(TARGET Gromacs::libgromacs)
    set(HINGEFIT_GROMACS_ENABLED TRUE)
  elseif(HINGEFIT_GROMACS STREQUAL "ON")
    message(FATAL_ERROR "HINGEFIT_GROMACS is ON but GROMACS's library was not found: install libgromacs-dev (scripts/install-deps.sh)")
  endif()
endif()
if(HINGEFIT_GROMACS_ENABLED)
  message(STATUS "GROMACS trajectories: read through libgromacs")
else()
  message(STATUS "GROMACS trajectories: not read (HINGEFIT_GROMACS=${HINGEFIT_GROMACS})")
endif()
