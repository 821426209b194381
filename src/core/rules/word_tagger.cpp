/*
 * Holds the program-wide word tagger in a function-local static that starts as an IcuWordTagger;
 * install replaces it, ignoring a null pointer.
 */
#include "rules/word_tagger.h"

namespace orvelle {

namespace {

std::shared_ptr<const WordTagger> &slot()
{
    static std::shared_ptr<const WordTagger> tagger = std::make_shared<IcuWordTagger>();
    return tagger;
}

} // namespace

const WordTagger &WordTagger::shared()
{
    return *slot();
}

void WordTagger::install(std::shared_ptr<const WordTagger> tagger)
{
    if (tagger)
        slot() = std::move(tagger);
}

} // namespace orvelle
