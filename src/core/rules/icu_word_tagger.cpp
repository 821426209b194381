/*
 * Cuts a text at ICU's root-locale word boundaries and returns every segment in order, spaces and
 * punctuation included. No grammar is analysed: a segment counts as a noun purely by its break
 * status.
 */
#include "rules/word_tagger.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvelle {

QList<TaggedToken> IcuWordTagger::tag(const QString &text) const
{
    QList<TaggedToken> tokens;
    if (text.isEmpty())
        return tokens;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !words)
        return tokens;
    // The iterator refers to this string, so it must live until the loop ends.
    const icu::UnicodeString unicode(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    words->setText(unicode);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        const int32_t rule = words->getRuleStatus();
        TaggedToken token;
        token.text = text.mid(start, end - start);
        // The LIMIT values are exclusive. "Hi 42" gives "Hi", " " and "42", and only "Hi" is
        // tagged, since numbers have a status range of their own.
        const bool isWord = (rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_LETTER_LIMIT) ||
            (rule >= UBRK_WORD_KANA && rule < UBRK_WORD_KANA_LIMIT) ||
            (rule >= UBRK_WORD_IDEO && rule < UBRK_WORD_IDEO_LIMIT);
        if (isWord)
            token.lexicalClass = LexicalClassTag::noun;
        tokens.append(std::move(token));
    }
    return tokens;
}

} // namespace orvelle
