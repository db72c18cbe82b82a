# The bash completion of both commands, made at build time from hingefit-tools'
# own listing of its subcommands and options (scripts/make-bash-completion.sh),
# and installed where bash-completion looks for a command's script: one file
# under each command's name. A cross build cannot run the program it makes, so it
# has none.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(HINGEFIT_BASH bash)
if(NOT HINGEFIT_BASH)
  return()
endif()
set(HINGEFIT_COMPLETION ${PROJECT_BINARY_DIR}/completion/hingefit.bash)
add_custom_command(OUTPUT ${HINGEFIT_COMPLETION}
  COMMAND ${HINGEFIT_BASH} ${PROJECT_SOURCE_DIR}/scripts/make-bash-completion.sh $<TARGET_FILE:hingefit-tools>
          ${HINGEFIT_COMPLETION}
  DEPENDS hingefit-tools ${PROJECT_SOURCE_DIR}/scripts/make-bash-completion.sh
  COMMENT "Making the bash completion of hingefit and hingefit-tools" VERBATIM)
add_custom_target(hingefit_bash_completion ALL DEPENDS ${HINGEFIT_COMPLETION})
foreach(command hingefit hingefit-tools)
  install(FILES ${HINGEFIT_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${command})
endforeach()
