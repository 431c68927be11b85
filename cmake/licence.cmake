# The project's licence, from LICENSE: ZARN_COPYRIGHT is its notice line
# without "Copyright (c) ", ZARN_LICENSE_LINES its lines after that notice.
# Each package carries them in its own form.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ZARN_LICENSE_LINES)
list(FILTER ZARN_LICENSE_LINES EXCLUDE REGEX "^MIT License$")
list(POP_FRONT ZARN_LICENSE_LINES blank notice)
string(REGEX REPLACE "^Copyright \\(c\\) " "" ZARN_COPYRIGHT "${notice}")
