// Qt on Windows asks the system for its fonts as they are needed: nothing to read ahead.
#include "platform/desktop/fontwarmup.h"

struct FontWarmUp::Private
{
};

FontWarmUp::FontWarmUp() : d(new Private) {}

FontWarmUp::~FontWarmUp() = default;

void FontWarmUp::start() {}

void FontWarmUp::wait() {}
