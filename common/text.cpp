/*
 * Yields the Japanese form wherever a Text converts to a string.
 */
#include "common/text.h"

Text::operator const char*() const { return japanese; }
