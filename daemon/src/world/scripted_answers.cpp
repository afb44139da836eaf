// The assistant's scripted answers: a few Markdown answers picked by the words of the
// question, so that a person trying the client sees a table, code and a list rendered, and a
// test gets the same answer for the same question every time.
#include <array>
#include <string>
#include <string_view>

#include "world/runs.h"
#include "world/text_fold.h"
#include "world/utf8_prefix.h"

namespace standin {

namespace {

// One row of the answer table: a question holding a stem from this row gets its text in the
// interface language.
struct Scripted {
    // The stems must be written in small letters already, because only the question is folded
    // before the search. Fill all six places: an unfilled one would be an empty view, which find()
    // reports at position 0 of every text, so its row would answer every question that reached it.
    std::array<std::string_view, 6> words;  // folded stems; any one picks the answer
    std::string_view russian;
    std::string_view english;
};

// Rows are tried from top to bottom and the first hit wins, so their order is a priority. "Compare
// these functions" holds both "compare" and "function" and gets the table. Stems match anywhere,
// inside longer words too, which is how "таблиц" covers all the endings of the Russian word.
constexpr Scripted kAnswers[] = {
    {{"таблиц", "сравн", "разниц", "table", "compare", "versus"},
     "Сравнение в таблице:\n\n"
     "| Вариант | Скорость | Память | Когда выбрать |\n"
     "|---|---:|---:|---|\n"
     "| Массив | быстро | мало | размер известен заранее |\n"
     "| Список | средне | больше | частые вставки в середину |\n"
     "| Хеш-таблица | быстро | больше | поиск по ключу |\n\n"
     "Для большинства задач хватает массива; хеш-таблица нужна, когда ищут по ключу.",
     "A comparison in a table:\n\n"
     "| Option | Speed | Memory | When to choose |\n"
     "|---|---:|---:|---|\n"
     "| Array | fast | low | the size is known up front |\n"
     "| List | medium | higher | frequent inserts in the middle |\n"
     "| Hash table | fast | higher | lookups by key |\n\n"
     "An array covers most needs; a hash table pays off when you look things up by key."},
    {{"код", "функци", "скрипт", "code", "function", "script"},
     "Вот пример на Python:\n\n"
     "```python\n"
     "def count_words(text: str) -> int:\n"
     "    \"\"\"Считает слова, разделённые пробелами и переводами строк.\"\"\"\n"
     "    return len(text.split())\n\n\n"
     "print(count_words(\"один два\\nтри\"))  # 3\n"
     "```\n\n"
     "`str.split()` без аргументов делит по любым пробельным символам, включая `\\r\\n`.",
     "Here is an example in Python:\n\n"
     "```python\n"
     "def count_words(text: str) -> int:\n"
     "    \"\"\"Counts words separated by blanks and line breaks.\"\"\"\n"
     "    return len(text.split())\n\n\n"
     "print(count_words(\"one two\\nthree\"))  # 3\n"
     "```\n\n"
     "`str.split()` without arguments splits on any white space, `\\r\\n` included."},
    {{"план", "список", "шаг", "plan", "list", "step"},
     "План по шагам:\n\n"
     "1. **Сформулируйте цель** одним предложением.\n"
     "2. **Разбейте работу** на части не больше дня каждая.\n"
     "3. **Назначьте сроки** и отметьте зависимости.\n"
     "4. **Проверяйте ход** раз в неделю и меняйте план, если нужно.\n\n"
     "- Начните с самой рискованной части.\n"
     "- Оставьте запас времени на неожиданности.",
     "A plan, step by step:\n\n"
     "1. **State the goal** in one sentence.\n"
     "2. **Split the work** into pieces of at most a day each.\n"
     "3. **Set dates** and note the dependencies.\n"
     "4. **Review progress** weekly and adjust the plan when needed.\n\n"
     "- Start with the riskiest part.\n"
     "- Keep some time in reserve for surprises."},
};

// Keeps a long question from filling the fallback answer. The limit counts bytes, so it allows 80
// ASCII characters but about 40 Cyrillic letters, and the ellipsis comes on top of it.
std::string quoted(const std::string& text) {
    constexpr size_t kLimit = 80;  // bytes
    // The cut moves back to a character's start. One ASCII letter followed by 40 Cyrillic ones
    // makes 81 bytes; byte 80 is the second half of the last letter, so 79 bytes are kept.
    return text.size() <= kLimit ? text : utf8_prefix(text, kLimit) + "…";
}

}  // namespace

// The result depends on the two arguments alone, with no clock, counter or chat history. An empty
// question matches no stem and gets the fallback with empty quotation marks.
std::string scripted_reply(const std::string& user_text, const std::string& ui_locale) {
    // Only the exact text "en" selects English; any other value, "en-US" or an empty one included,
    // gets Russian.
    const bool english = ui_locale == "en";
    // Folded once for all the searches: "ТАБЛИЦА" becomes "таблица", which holds "таблиц".
    const std::string folded = fold_case(user_text);
    for (const Scripted& answer : kAnswers)
        for (std::string_view word : answer.words)
            if (folded.find(word) != std::string::npos)
                return std::string(english ? answer.english : answer.russian);
    // No stem was found. The fallback quotes the question as typed, not the folded copy, so its
    // capitals survive, and it names words that lead to the richer answers.
    if (english)
        return "**Done.** Here is what I took from «" + quoted(user_text) +
               "»:\n\n- the question is clear\n- the answer is short\n\nAsk for a table, code or "
               "a plan to see more.";
    return "**Готово.** Вот что я понял из сообщения «" + quoted(user_text) +
           "»:\n\n- вопрос понятен\n- ответ короткий\n\nПопросите таблицу, код или план, чтобы "
           "увидеть больше.";
}

}  // namespace standin
