# Draws one application icon from the brand mark (the interface's mirovane-mark.svg, the one
# master drawing of the mark). Run with cmake -P:
#   -DMARK=mirovane-mark.svg -DOUTPUT=icon.svg -DVARIANT=full|small|symbolic
# full:     the whole mark on a white square with rounded corners (the scalable icon, and the
#           PNGs from 48 pixels up);
# small:    the same square without the mark's filled shape (its cloud), which only muddies the
#           rings at 16 to 32 pixels; the window's built-in 32 pixel icon is this drawing;
# symbolic: the rings and the underline alone, one colour, as filled outlines fitted to the
#           square: GTK recolours a symbolic icon by forcing the fill of every shape, so strokes
#           would turn into discs.
cmake_minimum_required(VERSION 3.25)

file(READ "${MARK}" mark)
if(NOT mark MATCHES "viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")
  message(FATAL_ERROR "${MARK}: no viewBox \"0 0 W H\"")
endif()
set(mark_w ${CMAKE_MATCH_1})
set(mark_h ${CMAKE_MATCH_2})

string(REGEX MATCHALL "<circle[^>]*>" circles "${mark}")
string(REGEX MATCHALL "<path[^>]*>" paths "${mark}")
set(strokes "")  # the stroked open shapes: the pieces of the underline
foreach(path IN LISTS paths)
  if(path MATCHES "fill=\"none\"")
    list(APPEND strokes "${path}")
  endif()
endforeach()
if(NOT circles OR NOT strokes)
  message(FATAL_ERROR "${MARK}: expected the rings (circles) and the underline (stroked paths)")
endif()

function(attribute element name out)
  if(NOT element MATCHES " ${name}=\"([^\"]*)\"")
    message(FATAL_ERROR "${MARK}: ${name} missing in ${element}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# A whole number of millionths as a decimal (CMake's arithmetic is on integers only).
function(decimal micro out)
  set(sign "")
  if(micro LESS 0)
    set(sign "-")
    math(EXPR micro "-(${micro})")
  endif()
  math(EXPR whole "${micro} / 1000000")
  math(EXPR fraction "${micro} % 1000000 + 1000000")
  string(SUBSTRING "${fraction}" 1 6 fraction)
  set(${out} "${sign}${whole}.${fraction}" PARENT_SCOPE)
endfunction()

if(VARIANT STREQUAL "full" OR VARIANT STREQUAL "small")
  if(VARIANT STREQUAL "full")
    string(REGEX REPLACE "^.*<svg[^>]*>\n?" "" body "${mark}")
    string(REGEX REPLACE "</svg>.*$" "" body "${body}")
  else()
    list(JOIN circles "\n" rings)
    list(JOIN strokes "\n" underline)
    set(body "${rings}\n${underline}\n")
  endif()
  # The square is 128 units wide; the mark takes 108 of them, centred (the proportions of the
  # window's built-in icon: 27 of 32 pixels, corners of 7).
  math(EXPR scale "108000000 / ${mark_w}")
  math(EXPR left "(128000000 - 108000000) / 2")
  math(EXPR top "(128000000 - ${mark_h} * ${scale}) / 2")
  decimal(${scale} scale)
  decimal(${left} left)
  decimal(${top} top)
  file(WRITE "${OUTPUT}" "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">
<rect width=\"128\" height=\"128\" rx=\"28\" fill=\"#ffffff\"/>
<g transform=\"translate(${left} ${top}) scale(${scale})\">
${body}</g>
</svg>
")
elseif(VARIANT STREQUAL "symbolic")
  # Shapes in half units of the mark, so that half a stroke width stays a whole number.
  set(shapes "")
  set(min_x 100000)
  set(min_y 100000)
  set(max_x -100000)
  set(max_y -100000)
  macro(extend x0 y0 x1 y1)
    if(${x0} LESS min_x)
      set(min_x ${x0})
    endif()
    if(${y0} LESS min_y)
      set(min_y ${y0})
    endif()
    if(${x1} GREATER max_x)
      set(max_x ${x1})
    endif()
    if(${y1} GREATER max_y)
      set(max_y ${y1})
    endif()
  endmacro()
  foreach(circle IN LISTS circles)
    attribute("${circle}" cx cx)
    attribute("${circle}" cy cy)
    attribute("${circle}" r r)
    attribute("${circle}" stroke-width w)
    math(EXPR x "${cx} * 2")
    math(EXPR y "${cy} * 2")
    math(EXPR outer "${r} * 2 + ${w}")
    math(EXPR inner "${r} * 2 - ${w}")
    math(EXPR x0 "${x} - ${outer}")
    math(EXPR x1 "${x} + ${outer}")
    math(EXPR y0 "${y} - ${outer}")
    math(EXPR y1 "${y} + ${outer}")
    math(EXPR inner_x0 "${x} - ${inner}")
    math(EXPR d_outer "${outer} * 2")
    math(EXPR d_inner "${inner} * 2")
    extend(${x0} ${y0} ${x1} ${y1})
    string(APPEND shapes "<path fill-rule=\"evenodd\" d=\"M${x0} ${y}a${outer} ${outer} 0 1 0 ${d_outer} 0a${outer} ${outer} 0 1 0 -${d_outer} 0ZM${inner_x0} ${y}a${inner} ${inner} 0 1 0 ${d_inner} 0a${inner} ${inner} 0 1 0 -${d_inner} 0Z\"/>\n")
  endforeach()
  foreach(stroke IN LISTS strokes)
    attribute("${stroke}" d d)
    attribute("${stroke}" stroke-width w)
    if(NOT d MATCHES "^M([0-9]+) ([0-9]+)h([0-9]+)$")
      message(FATAL_ERROR "${MARK}: the underline's pieces are expected as \"Mx yhl\", found ${d}")
    endif()
    math(EXPR x0 "${CMAKE_MATCH_1} * 2 - ${w}")
    math(EXPR y0 "${CMAKE_MATCH_2} * 2 - ${w}")
    math(EXPR length "${CMAKE_MATCH_3} * 2 + ${w} * 2")
    math(EXPR height "${w} * 2")
    math(EXPR x1 "${x0} + ${length}")
    math(EXPR y1 "${y0} + ${height}")
    extend(${x0} ${y0} ${x1} ${y1})
    string(APPEND shapes "<rect x=\"${x0}\" y=\"${y0}\" width=\"${length}\" height=\"${height}\" rx=\"${w}\"/>\n")
  endforeach()
  # Fitted to the 16 unit square with half a unit to spare on the longer side, centred.
  math(EXPR span_x "${max_x} - ${min_x}")
  math(EXPR span_y "${max_y} - ${min_y}")
  set(span ${span_x})
  if(span_y GREATER span_x)
    set(span ${span_y})
  endif()
  math(EXPR scale "15000000 / ${span}")
  math(EXPR left "(16000000 - ${span_x} * ${scale}) / 2 - ${min_x} * ${scale}")
  math(EXPR top "(16000000 - ${span_y} * ${scale}) / 2 - ${min_y} * ${scale}")
  decimal(${scale} scale)
  decimal(${left} left)
  decimal(${top} top)
  file(WRITE "${OUTPUT}" "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">
<g fill=\"#2e3436\" transform=\"translate(${left} ${top}) scale(${scale})\">
${shapes}</g>
</svg>
")
else()
  message(FATAL_ERROR "VARIANT must be full, small or symbolic")
endif()
