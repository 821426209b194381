#pragma once
// WordTagger: the part-of-speech and named-entity tagger behind the keyword extraction. It splits
// a text into word-unit tokens, white space and punctuation included, and gives each a name-type
// tag and a lexical-class tag where it has one. IcuWordTagger is the program's tagger.
// Stateless and thread-safe implementations; shared() lives until exit.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace orvelle {

enum class NameTypeTag { personalName, placeName, organizationName, otherWord };
enum class LexicalClassTag { noun, verb, adjective, adverb, pronoun, otherWord };

struct TaggedToken {
    QString text;
    std::optional<NameTypeTag> nameType;
    std::optional<LexicalClassTag> lexicalClass;
};

class WordTagger
{
public:
    virtual ~WordTagger() = default;
    // Every token of the text in order.
    virtual QList<TaggedToken> tag(const QString &text) const = 0;

    // The installed tagger (IcuWordTagger unless another was installed).
    static const WordTagger &shared();
    static void install(std::shared_ptr<const WordTagger> tagger);
};

// Word-break tokens of ICU: tokens of letter, kana or ideograph status count as nouns; ICU has no
// named-entity model, so no token gets a name-type tag.
class IcuWordTagger : public WordTagger
{
public:
    QList<TaggedToken> tag(const QString &text) const override;
};

} // namespace orvelle
