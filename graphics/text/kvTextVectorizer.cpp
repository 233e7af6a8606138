/*
 * Starts the hook with a factory answering nil, so calling it needs no null check.
 */
#include "graphics/text/kvTextVectorizer.h"

namespace {

Ref<TVectorizer> NoVectorizer() { return nullptr; }

}  // namespace

TTextVectorizerFactory TextVectorizerHook = NoVectorizer;

void InitTextVectorizer() { TextVectorizerHook = NoVectorizer; }
