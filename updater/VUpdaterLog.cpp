/*
 * Turns updater messages into single-line log entries for the process logger, and builds errors
 * that carry the file paths or names they concern before pushing them on the current error
 * context. The four Log variants pass their variadic arguments to LogFormatted. It escapes control
 * characters and packs the message, the level and the updater's component signature into a value
 * bag. The Throw helpers share ThrowWithParameters, which attaches named string parameters and an
 * optional description; ThrowRefusal builds its error through StThrowError instead. _LogError and
 * DumpErrorStack read errors back and log each one's description, or its error string when the
 * description is empty.
 */
#include "updater/VUpdaterLog.h"

#include <cstdarg>
#include <initializer_list>
#include <new>
#include <utility>

#include "containers/VValueBag.h"
#include "documents/localization/LocalizeString.h"
#include "files/VFilePath.h"
#include "files/VSystem.h"
#include "kernel/memory/VRefPtr.h"
#include "kernel/values/VLong.h"
#include "runtime/ILogger.h"
#include "runtime/StThrowError.h"
#include "runtime/VErrorContext.h"
#include "runtime/VProcess.h"

namespace velk {

namespace {

// A path or an error text may hold a line break or another control character: escaped, one message stays
// one line of the log ("\n", "\r", "\t", else "\xHH" or "\uHHHH").
void EscapeControls(VString& text)
{
	int32 length = text.GetLength();
	bool any = false;
	// The first pass only looks for a character that needs escaping, so text without one returns
	// untouched and no copy is built. Indices run from 1 to the length inclusive.
	for (int32 i = 1; i <= length && !any; ++i)
	{
		const UniChar unit = text.GetUniChar(i);
		// Flagged units are the C0 controls, DEL, the C1 range 0x80 to 0x9F, and the Unicode line
		// and paragraph separators.
		any = unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x2028 || unit == 0x2029;
	}
	if (!any)
		return;
	VString escaped;
	for (int32 i = 1; i <= length; ++i)
	{
		const UniChar unit = text.GetUniChar(i);
		if (unit == u'\n')
			escaped.AppendCString("\\n");
		else if (unit == u'\r')
			escaped.AppendCString("\\r");
		else if (unit == u'\t')
			escaped.AppendCString("\\t");
		else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0))
			escaped.AppendPrintf("\\x%02X", unsigned(unit));
		else if (unit == 0x2028 || unit == 0x2029)
			escaped.AppendPrintf("\\u%04X", unsigned(unit));
		else
			escaped.AppendUniChar(unit);
	}
	text = escaped;
}

void LogFormatted(int32 level, const char* format, va_list arguments)
{
	// With no process instance or no logger, the message is dropped before any formatting is done.
	ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr;
	if (logger == nullptr)
		return;
	VString text;
	text.VPrintf(format, arguments);
	EscapeControls(text);
	VRefPtr<VValueBag> bag(new (std::nothrow) VValueBag, true);
	// A failed nothrow allocation leaves the pointer empty, and the line is quietly dropped.
	if (!bag)
		return;
	ILoggerBagKeys::message.Set(bag.Get(), text);
	// The key's default level is left out of the bag.
	if (level != EML_Information)
		ILoggerBagKeys::level.Set(bag.Get(), level);
	// The updater's lines carry their component as a 32-bit value.
	bag->SetAttribute(ILoggerBagKeys::component_signature, VLong(int32(kUPDATER_LOG_SIGNATURE)));
	logger->LogBag(bag.Get());
}

// An error of code carrying the named texts, pushed on the current error context; description, when not
// empty, replaces the text its code has.
VError ThrowWithParameters(VError code, std::initializer_list<std::pair<const char*, const VString*>> parameters,
	const VString& description = VString())
{
	if (code == VE_OK)
		return code;
	// If this allocation fails, the named parameters and the description are lost, but the code
	// itself is still pushed.
	VErrorBase* error = new (std::nothrow) VErrorBase(code);
	if (error != nullptr)
	{
		for (const auto& [name, value] : parameters)
			error->SetString(VString(name), *value);
		if (!description.IsEmpty())
			error->SetDescription(description);
	}
	// A null error pushes the code alone.
	_PushRetainedError(error, error == nullptr ? code : VE_OK);
	return code;
}

}  // namespace

void Log(int32 level, const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	LogFormatted(level, format, arguments);
	va_end(arguments);
}

void LogError(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	LogFormatted(EML_Error, format, arguments);
	va_end(arguments);
}

void LogInfo(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	LogFormatted(EML_Information, format, arguments);
	va_end(arguments);
}

void LogDebug(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	LogFormatted(EML_Debug, format, arguments);
	va_end(arguments);
}

void DisplayMessage(const VString& text)
{
	VSystem::DisplayNotification(VString("Debug"), text, 0, nullptr);
}

VError ThrowErrorWithPath(VError code, const VFilePath& path)
{
	const VString text(path.GetPath(FPS_POSIX));
	return ThrowWithParameters(code, {{"path", &text}});
}

VError ThrowErrorWithPaths(VError code, const VFilePath& source, const VFilePath& destination)
{
	const VString sourceText(source.GetPath(FPS_POSIX));
	const VString destinationText(destination.GetPath(FPS_POSIX));
	return ThrowWithParameters(code, {{"srcPath", &sourceText}, {"dstPath", &destinationText}});
}

VError ThrowErrorWithDescription(VError code, const char* key, const char* defaultText,
	std::initializer_list<std::pair<const char*, const VString*>> parameters)
{
	// Every parameter pointer is dereferenced here and again in ThrowWithParameters, so none may
	// be null.
	VString text = LocalizeString(VString(key), defaultText);
	VRefPtr<VValueBag> values(new (std::nothrow) VValueBag, true);
	if (values)
	{
		for (const auto& [name, value] : parameters)
			values->SetString(VString(name), *value);
		// The localized text's placeholders are filled from a bag holding the same parameters; if
		// that bag cannot be allocated, the text stays unfilled.
		text.Format(values.Get(), false);
	}
	// The parameters are also attached to the error itself, beside the filled description.
	return ThrowWithParameters(code, parameters, text);
}

VError ThrowRefusal(VError code, const char* step, const VFilePath& path)
{
	if (code == VE_OK)
		return code;
	const VString text(path.GetPath(FPS_POSIX));
	StThrowError<> error(VE_OK, code);
	if (error.Get() != nullptr)
	{
		// The cause uses the error's description and falls back to its error string, so the final
		// text reads step, colon, cause.
		VString cause;
		error->GetErrorDescription(cause);
		if (cause.IsEmpty())
			error->GetErrorString(cause);
		VString description;
		// step must hold exactly one %S, which receives the address of the path's POSIX text.
		description.Printf(step, &text);
		description.AppendCString(": ");
		description.AppendUniChars(cause.GetCPointer(), cause.GetLength());
		error->SetString(VString("path"), text);
		error->SetDescription(description);
	}
	return code;
}

VError ThrowServiceError(VError code, const VString& name)
{
	return ThrowWithParameters(code, {{"ServiceName", &name}});
}

void _LogError(const VErrorBase* error)
{
	if (error == nullptr)
		return;
	VString text;
	error->GetErrorDescription(text);
	if (text.IsEmpty())
		error->GetErrorString(text);
	// The text goes in through %S rather than as the format, so a percent sign inside an error
	// text is not read as a conversion.
	LogError("%S", &text);
}

void DumpErrorStack(const VErrorContext* context, bool newestFirst)
{
	if (context == nullptr)
		return;
	const std::vector<VRefPtr<VErrorBase>>& errors = context->GetErrors();
	if (newestFirst)
	{
		// Reverse iterators walk the context's vector from its last element back to its first.
		for (auto error = errors.rbegin(); error != errors.rend(); ++error)
			_LogError(error->Get());
	}
	else
	{
		for (const VRefPtr<VErrorBase>& error : errors)
			_LogError(error.Get());
	}
}

}  // namespace velk
