#pragma once
// The window's own texts, UTF-8. Copied byte for byte from the product texts; keep them so.

namespace ui::texts {

inline constexpr const char kWindowTitle[] = "پشتیبانی تاویک";
inline constexpr const char kGuideText[] = "شناسه و رمز را برای پشتیبان بفرستید";
inline constexpr const char kBadgeConnecting[] = "● در حال اتصال به سرور تاویک";
inline constexpr const char kIDCaption[] = "شناسه پشتیبانی";
inline constexpr const char kCopyIDCaption[] = "کپی شناسه";
inline constexpr const char kPasswordCaption[] = "رمز عبور";
inline constexpr const char kCopyPasswordCaption[] = "کپی رمز";
// Beside the password's copy button: a new password in place of the one shown.
inline constexpr const char kNewPasswordCaption[] = "رمز جدید";
// On that button and in the error balloon when the new password could not be stored.
inline constexpr const char kNewPasswordFailed[] = "رمز جدید ذخیره نشد";
inline constexpr const char kHoursHeading[] = "ساعات پاسخگویی";
inline constexpr const char kPhonesHeading[] = "تلفن‌های تماس";
inline constexpr const char kSocialHeading[] = "شبکه‌های اجتماعی";
inline constexpr const char kLinkWebsite[] = "وب‌سایت";
inline constexpr const char kLinkTelegram[] = "تلگرام";
inline constexpr const char kLinkWhatsApp[] = "واتساپ";
inline constexpr const char kLinkInstagram[] = "اینستاگرام";
inline constexpr const char kIDPlaceholder[] = "— — — —";
inline constexpr const char kFooterFormat[] = "قدرت‌گرفته از RustDesk روی سرورهای اختصاصی تاویک  ·  RustDesk %s  ·  TavikDesk %s";
inline constexpr const char kIconNotFound[] = "icon not found";
inline constexpr const char kFileDoesNotExist[] = "file does not exist";
inline constexpr const char kPreparingText[] = "در حال آماده‌سازی…";
// Part of the preparing text: a copy refuses any text that holds it.
inline constexpr const char kPreparingWord[] = "آماده‌سازی";
// The balloon when the window is closed to the notification area.
inline constexpr const char kRunsInBackground[] = "در پس‌زمینه اجرا است";
// The tray icon's menu.
inline constexpr const char kShowWindowAction[] = "نمایش پنجره";
inline constexpr const char kExitAction[] = "خروج";
// Names that screen readers read for what shows no text of its own.
inline constexpr const char kLogoName[] = "لوگوی تاویک";
inline constexpr const char kInfoCardName[] = "اطلاعات تماس";
inline constexpr const char kBadgeOnline[] = "● متصل به سرور تاویک";
inline constexpr const char kBadgeOffline[] = "● قطع از سرور تاویک";
// The copy's outcome, on the copy button; the failure also in the error balloon.
inline constexpr const char kCopyDone[] = "کپی شد";
inline constexpr const char kCopyFailed[] = "کپی انجام نشد — دوباره تلاش کنید";
// The full-access button: what it offers, what runs, and why a run did not succeed.
inline constexpr const char kInstallText[] = "نصب برای دسترسی کامل";
inline constexpr const char kRemoveText[] = "حذف سرویس دسترسی کامل";
inline constexpr const char kUpdateText[] = "به‌روزرسانی دسترسی کامل";
inline constexpr const char kInstallingText[] = "در حال نصب…";
inline constexpr const char kRemovingText[] = "در حال حذف…";
// "<kFullAccessFailed> — <reason>", on the button and in the error balloon.
inline constexpr const char kFullAccessFailed[] = "دسترسی کامل انجام نشد";
inline constexpr const char kReasonEngineMissing[] = "موتور TavikDesk پیدا نشد";
inline constexpr const char kReasonFolderNotSafe[] = "پوشه امن نیست";
inline constexpr const char kReasonServiceSlow[] = "سرویس به‌موقع متوقف یا اجرا نشد";
inline constexpr const char kReasonNewerInstalled[] = "نسخه جدیدتری نصب است";
inline constexpr const char kReasonTimeRanOut[] = "زمان تمام شد";
// Followed by the Windows code.
inline constexpr const char kReasonWindowsRefused[] = "ویندوز نپذیرفت، کد";
// Said in the window's place when the launcher was started elevated ("Run as administrator") and
// could not hand the start back to the signed-in user's shell.
inline constexpr const char kElevatedStartRefused[] =
    "تاویک را بدون «اجرا به‌عنوان مدیر» باز کنید: پنجره پشتیبانی با دسترسی مدیر اجرا نمی‌شود.";

}  // namespace ui::texts
