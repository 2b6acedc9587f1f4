# Writes the compressed man page of a program from its --help and --version with help2man; a
# program whose help cannot be run here gets a short page that points to its --help.
#   -DHELP2MAN=... -DPROGRAM=... -DOUTPUT=<page>.1.gz -DNAME=<what the program is>
get_filename_component(program_name "${PROGRAM}" NAME)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
get_filename_component(folder "${page}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
# The Qt programs run without a display; timeout ends a program that waits anyway.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        timeout 60 "${HELP2MAN}" --no-info --no-discard-stderr --section=1 "--name=${NAME}"
                        "--output=${page}" "${PROGRAM}"
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
if(failed)
    message(STATUS "help2man ${program_name}: ${errors}; writing a short page")
    string(TOUPPER "${program_name}" title)
    file(WRITE "${page}" ".TH ${title} 1\n.SH NAME\n${program_name} \\- ${NAME}\n.SH SYNOPSIS\n"
                         ".B ${program_name}\n[\\fIOPTIONS\\fR]\n.SH DESCRIPTION\n"
                         "Run \\fB${program_name} \\-\\-help\\fR for the options; the documentation lies in\n"
                         ".IR /usr/share/doc/lxstation .\n")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
endif()
