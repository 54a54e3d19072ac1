// Each header of the rules compiled on its own, behind the wall of the rules
// library (console/CMakeLists.txt): a header that reached for a platform's
// header, or that needed one included before it, would fail here. The
// headers that are all there is of a rule (window.h, dos/mode.h) are built
// so on every platform.

#include "window.h"

#include "glyph.h"

#include "dos/mode.h"
#include "posix/answers.h"
#include "posix/environment.h"
#include "posix/question.h"
#include "win/unseen.h"
