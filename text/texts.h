// Every text a user sees, in each of the program's languages: Swedish
// first, English second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace texts {

// The languages, numbered in the order a pair lists its texts. Another
// language is one more value here, one more text in every pair and the
// rule that chooses it (CurrentLanguage).
enum class Language : std::size_t { kSwedish, kEnglish };
inline constexpr std::size_t kLanguageCount = 2;  // the values of Language

}  // namespace texts

// One text in every language, indexed by the language.
class TextPair {
 public:
  template <typename... Texts>
  constexpr TextPair(Texts... in_each_language) : texts_{in_each_language...} {
    static_assert(sizeof...(Texts) == texts::kLanguageCount,
                  "a text pair holds one text for every language");
  }

  constexpr const char16_t* operator[](texts::Language language) const {
    return texts_[static_cast<std::size_t>(language)];
  }

 private:
  std::array<const char16_t*, texts::kLanguageCount> texts_;
};

namespace texts {

inline constexpr TextPair kOpenTitle{u"Bläddra", u"Browse"};
inline constexpr TextPair kSaveTitle{u"Spara som", u"Save as"};
inline constexpr TextPair kRunTitle{u"Rondelo 1.0", u"Vemo-Rondelo 1.0"};
inline constexpr TextPair kOverwrite{
    u"Filen kommer att skrivas över. Tryck OK för att acceptera.",
    u"The file will be overwritten. Press OK to accept."};
inline constexpr TextPair kDone{u"Klart.", u"Done."};
inline constexpr TextPair kErrorPrefix{u"Fel: ", u"Error: "};

// The progress window of a long conversion: its text (also its title) and
// its button.
inline constexpr TextPair kProgressText{u"Gör den runda bilden…",
                                        u"Making the round picture…"};
inline constexpr TextPair kProgressCancel{u"Avbryt", u"Cancel"};

// A run of several pictures: the folder dialog's title, the question, the
// progress window's text and the closing boxes; "%1" and "%2" stand for
// the numbers the run fills in. A text whose English words follow the
// number has a form for one ("...One"), taken where "%1" is 1.
inline constexpr TextPair kFolderTitle{u"Spara de runda bilderna i",
                                       u"Save the round pictures in"};
inline constexpr TextPair kBatchOverwrite{
    u"%1 av de runda bilderna finns redan och kommer att skrivas över. Tryck "
    u"OK för att acceptera.",
    u"%1 of the round pictures exist already and will be overwritten. Press "
    u"OK to accept."};
inline constexpr TextPair kBatchOverwriteOne{
    u"%1 av de runda bilderna finns redan och kommer att skrivas över. Tryck "
    u"OK för att acceptera.",
    u"%1 of the round pictures exists already and will be overwritten. Press "
    u"OK to accept."};
inline constexpr TextPair kBatchProgress{u"Gör rund bild %1 av %2…",
                                         u"Making round picture %1 of %2…"};
inline constexpr TextPair kBatchDone{u"Klart: %1 runda bilder.",
                                     u"Done: %1 round pictures."};
inline constexpr TextPair kBatchStopped{
    u"Avbrutet: %1 av %2 runda bilder gjordes.",
    u"Stopped: %1 of %2 round pictures were made."};
inline constexpr TextPair kBatchStoppedOne{
    u"Avbrutet: %1 av %2 runda bilder gjordes.",
    u"Stopped: %1 of %2 round pictures was made."};
inline constexpr TextPair kBatchFailed{
    u"Fel: %1 av %2 bilder kunde inte göras:",
    u"Error: %1 of %2 pictures could not be made:"};
inline constexpr TextPair kBatchMore{u"… och %1 till", u"… and %1 more"};

// The open dialog's check box naming the pictures handed over that it does
// not show selected: for one picture, and for several ("%1" their number).
inline constexpr TextPair kOtherPicture{
    u"Ta också med 1 annan bild som lämnats över",
    u"Also take 1 other picture handed over"};
inline constexpr TextPair kOtherPictures{
    u"Ta också med %1 andra bilder som lämnats över",
    u"Also take the %1 other pictures handed over"};

// Step names.
inline constexpr TextPair kStepMemory{u"Minnet tog slut", u"Out of memory"};
inline constexpr TextPair kStepDialog{u"Fildialogen misslyckades",
                                      u"The file dialog failed"};
inline constexpr TextPair kStepNoFile{u"Filen existerar inte",
                                      u"The file does not exist"};
inline constexpr TextPair kStepSameFile{
    u"Utdatafilen är bilden själv", u"The output file is the picture itself"};
inline constexpr TextPair kStepDelete{u"Ta bort fil", u"Delete file"};
inline constexpr TextPair kStepLoad{u"Ladda bild", u"Load image"};
inline constexpr TextPair kStepUpsample{u"Uppsampla", u"Upsample"};
inline constexpr TextPair kStepCreate{u"Skapa bild", u"Create image"};
inline constexpr TextPair kStepDraw{u"Rita", u"Draw"};
inline constexpr TextPair kStepDownsample{u"Nersampla", u"Downsample"};
inline constexpr TextPair kStepSave{u"Spara bild", u"Save image"};

// Default titles and texts of the message boxes.
inline constexpr TextPair kConfirmTitle{u"Bekräfta", u"Confirm"};
inline constexpr TextPair kConfirmText{u"Fortsätta?", u"Continue?"};
inline constexpr TextPair kInfoTitle{u"Information", u"Information"};
inline constexpr TextPair kErrorTitle{u"Fel", u"Error"};

// Every pair above, for the table of the texts in the language chosen at
// start-up; the steps are those an error box can name.
inline constexpr const TextPair* kSteps[] = {
    &kStepMemory, &kStepDialog,     &kStepNoFile,   &kStepSameFile,
    &kStepDelete, &kStepLoad,       &kStepUpsample, &kStepCreate,
    &kStepDraw,   &kStepDownsample, &kStepSave};
// clang-format off
inline constexpr const TextPair* kPairs[] = {
    &kOpenTitle,   &kSaveTitle,      &kRunTitle,     &kOverwrite,
    &kDone,        &kErrorPrefix,    &kProgressText, &kProgressCancel,
    &kStepMemory,  &kStepDialog,     &kStepNoFile,   &kStepSameFile,
    &kStepDelete,  &kStepLoad,       &kStepUpsample, &kStepCreate,
    &kStepDraw,    &kStepDownsample, &kStepSave,     &kConfirmTitle,
    &kConfirmText, &kInfoTitle,      &kErrorTitle,
    &kFolderTitle, &kBatchOverwrite, &kBatchProgress, &kBatchDone,
    &kBatchStopped, &kBatchFailed, &kBatchMore, &kBatchOverwriteOne,
    &kBatchStoppedOne, &kOtherPicture, &kOtherPictures};
// clang-format on

// The switches.
inline constexpr const char16_t* kSwitchSwedish = u"/SWEDISH";
inline constexpr const char16_t* kSwitchEnglish = u"/ENGLISH";

}  // namespace texts
