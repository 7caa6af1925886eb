# CHANGELOG is the one list of releases. It is written in the Debian
# changelog format, so that it goes into the package as it stands
# (usr/share/doc/rondelo/changelog.gz), and the AppStream metadata's
# <releases> are made from it here, when the project is configured:
#
#   rondelo (VERSION) DISTRIBUTION; urgency=medium
#
#     * A change, on as many lines as it takes,
#       continued with four spaces.
#
#    -- Name <address>  Thu, 24 Dec 2026 12:00:00 +0000
#
# rondelo_changelog_releases(<changelog> <out-var>) sets <out-var> to the
# <release> elements, newest first, and stops the configuration when the
# newest entry is not the project's version or an entry is malformed.

# Text as it may stand in XML character data.
function(rondelo_xml_escape text out_var)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# One <release> element from the parts of one changelog entry.
function(rondelo_release_element version date items out_var)
  set(element "    <release version=\"${version}\" date=\"${date}\">\n")
  string(APPEND element "      <description>\n        <ul>\n")
  foreach(item IN LISTS items)
    string(APPEND element "          <li>${item}</li>\n")
  endforeach()
  string(APPEND element "        </ul>\n      </description>\n    </release>\n")
  set(${out_var} "${element}" PARENT_SCOPE)
endfunction()

# YYYY-MM-DD from the date of a changelog trailer line ("Thu, 24 Dec 2026
# 12:00:00 +0000"), as written there: no time-zone conversion.
function(rondelo_changelog_date trailer out_var)
  if(NOT trailer MATCHES ",  *([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "CHANGELOG: no date in \"${trailer}\"")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(month_name ${CMAKE_MATCH_2})
  set(year ${CMAKE_MATCH_3})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "CHANGELOG: unknown month \"${month_name}\" in \"${trailer}\"")
  endif()
  math(EXPR month "${month} + 1")
  if(month LESS 10)
    set(month 0${month})
  endif()
  if(day LESS 10)
    set(day 0${day})
  endif()
  set(${out_var} "${year}-${month}-${day}" PARENT_SCOPE)
endfunction()

function(rondelo_changelog_releases changelog out_var)
  file(READ ${changelog} text)
  # Lines as a CMake list: the characters that lists treat specially are
  # kept out of the way until the text is written.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "[" "@LBRACKET@" text "${text}")
  string(REPLACE "]" "@RBRACKET@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(releases "")
  set(version "")
  set(items "")
  set(item "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\) ")
      if(NOT version STREQUAL "")
        message(FATAL_ERROR "CHANGELOG: the entry ${version} has no trailer line")
      endif()
      set(version ${CMAKE_MATCH_1})
      set(items "")
      set(item "")
    elseif(line MATCHES "^  \\* (.*)$")
      if(NOT item STREQUAL "")
        list(APPEND items "${item}")
      endif()
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    +(.*)$" AND NOT item STREQUAL "")
      string(APPEND item " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- ")
      if(version STREQUAL "")
        message(FATAL_ERROR "CHANGELOG: a trailer line without its entry: \"${line}\"")
      endif()
      if(NOT item STREQUAL "")
        list(APPEND items "${item}")
      endif()
      if(items STREQUAL "")
        message(FATAL_ERROR "CHANGELOG: the entry ${version} lists no change")
      endif()
      if(releases STREQUAL "" AND NOT version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR
          "CHANGELOG: the newest entry is ${version}, the project is ${PROJECT_VERSION}")
      endif()
      rondelo_changelog_date("${line}" date)
      set(escaped_items "")
      foreach(one IN LISTS items)
        rondelo_xml_escape("${one}" one)
        list(APPEND escaped_items "${one}")
      endforeach()
      rondelo_release_element("${version}" "${date}" "${escaped_items}" element)
      string(APPEND releases "${element}")
      set(version "")
      set(items "")
      set(item "")
    elseif(NOT line MATCHES "^ *$")
      message(FATAL_ERROR "CHANGELOG: a line of no known form: \"${line}\"")
    endif()
  endforeach()
  if(releases STREQUAL "")
    message(FATAL_ERROR "CHANGELOG: no complete entry")
  endif()
  if(NOT version STREQUAL "")
    message(FATAL_ERROR "CHANGELOG: the entry ${version} has no trailer line")
  endif()

  string(REPLACE "@SEMICOLON@" ";" releases "${releases}")
  string(REPLACE "@LBRACKET@" "[" releases "${releases}")
  string(REPLACE "@RBRACKET@" "]" releases "${releases}")
  set(${out_var} "${releases}" PARENT_SCOPE)
endfunction()
