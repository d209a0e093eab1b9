/*
 * Parses a copied argument list against options registered in StOptionsInfos, which owns every
 * option and paragraph in fEntries, finds options by name through two maps, and keeps the
 * positional option apart. Parse walks the arguments from index 1 and sorts each into a positional
 * value, "--", a long option with or without "=value", a system argument with its value, or a
 * cluster of short options. An option that needs a value pulls one from later arguments through
 * _TakeNextValue, which moves a cursor shared for the whole parse and marks taken values so the
 * main loop skips them. Every value goes through _AppendValue, which replaces "-" with standard
 * input, read once and cached, when allowed. Options must be registered before Parse; a parse
 * error prints one line and returns 1.
 */
#include "updater/VCommandLineParser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "kernel/intl/VTextConverters.h"
#include "runtime/VError.h"

namespace velk {

using Private::CommandLineParser::StOptionsInfos;
using Private::CommandLineParser::VOptionBase;

namespace {

// Added by the system when it starts an application; each is followed by a value that goes with it.
bool IsSystemArgument(const VString& argument)
{
	// Compared as exact ASCII texts; callers skip the argument and the one after it.
	return argument.EqualToUSASCIICString("-ApplePersistenceIgnoreState") || argument.EqualToUSASCIICString("-NSDocumentRevisionsDebugMode");
}

bool IsOption(const VString& argument)
{
	// Units are numbered from 1, so any argument starting with '-' counts, including "-" alone and
	// "-5".
	return !argument.IsEmpty() && argument.GetUniChar(1) == u'-';
}

// "-" followed by one digit or more, and nothing else.
bool IsNegativeNumber(const VString& argument)
{
	const int32 length = argument.GetLength();
	// A length below 2 rejects "-" alone; "-12" passes, while "-1a" and "--" fail the digit loop.
	if (length < 2 || argument.GetUniChar(1) != u'-')
		return false;
	for (int32 pos = 2; pos <= length; ++pos)
	{
		const UniChar unit = argument.GetUniChar(pos);
		if (unit < u'0' || unit > u'9')
			return false;
	}
	return true;
}

void Write(FILE* stream, const VString& text)
{
	// Each call writes one line and flushes it right away.
	const std::string bytes = to_string(text);
	fwrite(bytes.data(), 1, bytes.size(), stream);
	fputc('\n', stream);
	fflush(stream);
}

// The whole of standard input as UTF-8 text, read in blocks of 1024 bytes; false when it is closed, a
// read fails or memory runs short.
bool ReadStandardInput(VString& out)
{
	std::string bytes;
	char block[1024];
	for (;;)
	{
		// A count of 0 is end of file; a read interrupted by a signal (EINTR) is retried, not
		// counted as a failure.
		const ssize_t count = read(STDIN_FILENO, block, sizeof(block));
		if (count == 0)
			break;
		if (count < 0)
		{
			if (errno == EINTR)
				continue;
			return false;
		}
		try
		{
			bytes.append(block, size_t(count));
		}
		catch (const std::bad_alloc&)
		{
			// The bytes read so far are dropped and out keeps its previous text.
			_ThrowError(VE_MEMORY_FULL);
			return false;
		}
	}
	// out changes only after the whole input was read; empty input gives an empty text and true.
	out.Clear();
	if (!bytes.empty())
		out.FromBlock(bytes.data(), bytes.size(), kCharSet_UTF8);
	return true;
}

// The name of the program: the last component of its path.
VString ProgramName(const std::vector<VString>& arguments)
{
	if (arguments.empty())
		return VString();
	const VString& path = arguments.front();
	// With the last '/' at position 9 of "/usr/bin/tool" (length 13), GetSubString(10, 4) gives
	// "tool"; with no slash the whole path is the name.
	const int32 slash = path.FindUniChar(u'/', path.GetLength(), true);
	return slash > 0 ? path.GetSubString(slash + 1, path.GetLength() - slash) : path;
}

// One short option as text: a unit, or both units of a surrogate pair.
VString ShortOptionText(const VString& argument, int32 pos)
{
	const UniChar unit = argument.GetUniChar(pos);
	const bool pair = unit >= 0xD800 && unit <= 0xDBFF && argument.GetUniChar(pos + 1) >= 0xDC00 && argument.GetUniChar(pos + 1) <= 0xDFFF;
	return argument.GetSubString(pos, pair ? 2 : 1);
}

}  // namespace

namespace Private::CommandLineParser {

VOptionBase::VOptionBase(UniChar shortName, const VString& longName, const VString& description, bool requiresValue, bool hidden)
	: fShortName(shortName), fLongName(longName), fDescription(description), fRequiresValue(requiresValue), fHidden(hidden)
{
}

VOptionBase::~VOptionBase() = default;

int VOptionBase::AppendArgument(VCommandLineParser& /*parser*/, const VString& /*value*/)
{
	// Paragraphs use this base, so every value is refused here without any message.
	return 1;
}

void VOptionBase::SetFlag()
{
}

bool VOptionBase::TakesNumber() const
{
	return false;
}

// A short 'v' and long "verbose" give "-v, --verbose"; with neither name nothing is appended and
// false is returned.
bool VOptionBase::AppendFullName(VString& out) const
{
	if (HasShortName())
	{
		out.AppendUniChar(u'-');
		out.AppendUniChar(fShortName);
		if (HasLongName())
			out.AppendCString(", ");
	}
	if (HasLongName())
	{
		out.AppendCString("--");
		out.AppendUniChars(fLongName.GetCPointer(), fLongName.GetLength());
	}
	return HasShortName() || HasLongName();
}

VString VOptionBase::GetName() const
{
	if (HasLongName())
		return fLongName;
	if (HasShortName())
		return VString(fShortName);
	return VString("<anonymous>");
}

void VOptionBase::PrintErrorWhenAppendingInvalidValue(const char* hint, const VString& value) const
{
	constexpr int32 kShownUnits = 80;
	VString text("invalid value for argument '");
	if (!AppendFullName(text))
		text.AppendCString("<anonymous>");
	text.AppendCString("' got ");
	if (value.IsEmpty())
	{
		// Its own space, then the one before the hint: two.
		text.AppendCString("empty value ");
	}
	else
	{
		text.AppendUniChar(u'"');
		if (value.GetLength() > kShownUnits)
		{
			// A high surrogate at the cut goes with its pair's other half.
			const UniChar last = value.GetUniChar(kShownUnits);
			// With a 100-unit value whose unit 80 is a high surrogate, 79 units are kept and "..."
			// follows.
			const int32 shown = (last >= 0xD800 && last <= 0xDBFF) ? kShownUnits - 1 : kShownUnits;
			// The cut comes before escaping, so the shown text can exceed 80 characters once bytes
			// become "\xNN".
			const VString kept = VCommandLineParser::ShownArgument(value.GetSubString(1, shown));
			text.AppendUniChars(kept.GetCPointer(), kept.GetLength());
			text.AppendCString("...\"");
		}
		else
		{
			const VString whole = VCommandLineParser::ShownArgument(value);
			text.AppendUniChars(whole.GetCPointer(), whole.GetLength());
			text.AppendUniChar(u'"');
		}
	}
	text.AppendUniChar(u' ');
	text.AppendCString(hint);
	VCommandLineParser::PrintArgumentError(text);
}

StOptionsInfos::~StOptionsInfos()
{
	// Deletes every owned option, so pointers handed out by FindShort or FindLong must not outlive
	// this.
	Clear();
}

bool StOptionsInfos::RegisterOption(bool requiresValue, VOptionBase* option)
{
	const Registration registration{option, requiresValue};
	std::optional<Registration> replacedShort;
	bool shortEntered = false;
	try
	{
		// Room for the entry is made first, so that the push below cannot fail.
		if (fEntries.size() == fEntries.capacity())
			fEntries.reserve(std::max<size_t>(16, fEntries.size() * 2));
		if (option->HasShortName())
		{
			// When the short name is already taken, the old registration is saved for rollback and
			// replaced; the older option stays owned in fEntries.
			const auto [place, added] = fByShortName.try_emplace(option->GetShortName(), registration);
			if (!added)
			{
				replacedShort = place->second;
				place->second = registration;
			}
			shortEntered = true;
		}
		if (option->HasLongName())
		{
			const VString& name = option->GetLongName();
			// Long names are keyed by their UTF-16 units, compared exactly and case-sensitively; a
			// later registration replaces the earlier one.
			fByLongName.insert_or_assign(std::u16string(name.GetCPointer(), size_t(name.GetLength())), registration);
		}
	}
	catch (const std::bad_alloc&)
	{
		// The maps go back to what they were, so that no name leads to the deleted option.
		if (shortEntered && replacedShort)
			fByShortName[option->GetShortName()] = *replacedShort;
		else if (shortEntered)
			fByShortName.erase(option->GetShortName());
		// The option never reached fEntries, so it is deleted here and the caller must not use it
		// afterwards.
		delete option;
		_ThrowError(VE_MEMORY_FULL);
		return false;
	}
	// Cannot throw: capacity was reserved above, and the maps already point to the option.
	fEntries.push_back(option);
	return true;
}

void StOptionsInfos::Clear()
{
	// The positional option lives outside fEntries and the maps, so it is deleted separately;
	// arguments, flags and the cached standard input are kept.
	delete fPositional;
	fPositional = nullptr;
	fByShortName.clear();
	fByLongName.clear();
	for (VOptionBase* entry : fEntries)
		delete entry;
	fEntries.clear();
}

const StOptionsInfos::Registration* StOptionsInfos::FindShort(UniChar name) const
{
	const auto found = fByShortName.find(name);
	// The pointer addresses the map's own entry and stays valid only until the maps are cleared.
	return found == fByShortName.end() ? nullptr : &found->second;
}

const StOptionsInfos::Registration* StOptionsInfos::FindLong(const VString& name) const
{
	const auto found = fByLongName.find(std::u16string(name.GetCPointer(), size_t(name.GetLength())));
	return found == fByLongName.end() ? nullptr : &found->second;
}

}  // namespace Private::CommandLineParser

VCommandLineParser::VCommandLineParser(const std::vector<VString>& arguments)
{
	try
	{
		fInfos.fArguments = arguments;
	}
	catch (const std::bad_alloc&)
	{
		// On failure fArguments stays empty, so options stay disabled and every later registration
		// is refused.
		_ThrowError(VE_MEMORY_FULL);
	}
	// With only the program path there is nothing to parse, so AddOption and
	// AddPositionalArguments refuse.
	fInfos.fOptionsEnabled = fInfos.fArguments.size() >= 2;
}

VCommandLineParser::~VCommandLineParser() = default;

void VCommandLineParser::Clear()
{
	fInfos.Clear();
}

bool VCommandLineParser::_RegisterOption(VOptionBase* option)
{
	if (option == nullptr)
	{
		// A null option comes from a failed nothrow new in AddOption, so it is reported as memory
		// full.
		_ThrowError(VE_MEMORY_FULL);
		return false;
	}
	// An option without any name could never be given.
	if (!option->HasShortName() && !option->HasLongName())
	{
		delete option;
		return false;
	}
	return fInfos.RegisterOption(option->RequiresValue(), option);
}

bool VCommandLineParser::AddPositionalArguments(std::vector<VString>* values, const VString& description)
{
	if (values == nullptr || !fInfos.fOptionsEnabled)
		return false;
	using Option = Private::CommandLineParser::VArgOption<std::vector<VString>>;
	// No names and no required value: it is reached only through fPositional, never through the
	// maps.
	VOptionBase* option = new (std::nothrow) Option(0, VString(), description, false, values);
	if (option == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return false;
	}
	// A previous positional option is deleted and replaced.
	delete fInfos.fPositional;
	fInfos.fPositional = option;
	return true;
}

void VCommandLineParser::AddParagraph(const VString& text)
{
	if (!fInfos.fParagraphsEnabled)
		return;
	VOptionBase* paragraph = new (std::nothrow) VOptionBase(0, VString(), text, false, false);
	if (paragraph == nullptr)
	{
		_ThrowError(VE_MEMORY_FULL);
		return;
	}
	// Registered directly, skipping _RegisterOption's rule against nameless options: it enters
	// fEntries only, since neither map gets a name; on failure it is already deleted.
	fInfos.RegisterOption(false, paragraph);
}

void VCommandLineParser::SetValuesFromStandardInputAllowed(bool allowed)
{
	fInfos.fValuesFromStandardInputAllowed = allowed;
}

void VCommandLineParser::Print(const VString& text)
{
	Write(stdout, text);
}

int VCommandLineParser::PrintArgumentError(const VString& text)
{
	Write(stderr, text);
	// Returns 1 so callers can return its result as the parse error.
	return 1;
}

bool VCommandLineParser::ValidateLongOptionName(const VString& name)
{
	const int32 length = name.GetLength();
	// An empty name means no long name. "dry-run" is accepted; "a", "-x", "x-" and "Dry" are not.
	if (length == 0)
		return true;
	if (length == 1 || name.GetUniChar(1) == u'-' || name.GetUniChar(length) == u'-')
		return false;
	for (int32 pos = 1; pos <= length; ++pos)
	{
		const UniChar unit = name.GetUniChar(pos);
		if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') || unit == u'-'))
			return false;
	}
	return true;
}

bool VCommandLineParser::ValidateShortOptionName(UniChar name)
{
	// 0 and ' ' are accepted because they mean no short name.
	return (name >= u'a' && name <= u'z') || (name >= u'A' && name <= u'Z') || (name >= u'0' && name <= u'9') || name == 0 || name == u' ';
}

bool VCommandLineParser::_TakeNextValue(const VOptionBase& option, int32 index, int32& cursor,
	std::vector<bool>& taken, VString& value)
{
	const std::vector<VString>& arguments = fInfos.fArguments;
	const int32 count = int32(arguments.size());
	bool afterDashes = false;
	// The cursor makes two value options in one cluster take successive arguments: for "-ab x y",
	// 'a' scans from 2 and takes "x" (cursor 3), then 'b' scans from 3 and takes "y".
	for (int32 i = std::max(cursor, index + 1); i < count; ++i)
	{
		const VString& argument = arguments[size_t(i)];
		if (!afterDashes)
		{
			if (argument.EqualToUSASCIICString("--"))
			{
				// "--" met while searching lets the following arguments be values even when they
				// begin with '-'; the main loop ends options only when it reaches "--" itself.
				afterDashes = true;
				continue;
			}
			if (IsSystemArgument(argument))
			{
				++i;
				continue;
			}
			// Options are passed over, not consumed, so in "-a -b x" option a gets "x" and "-b" is
			// still handled by the main loop; for a numeric option "-n -5", n gets "-5".
			if (IsOption(argument) && !(option.TakesNumber() && IsNegativeNumber(argument)))
				continue;
		}
		value = argument;
		cursor = i + 1;
		// Marked so the main loop does not read a taken "-5" as a cluster of short options.
		taken[size_t(i)] = true;
		return true;
	}
	VString text("error: missing value for option ");
	option.AppendFullName(text);
	PrintArgumentError(text);
	return false;
}

int VCommandLineParser::_AppendValue(VOptionBase& option, const VString& value)
{
	// Without permission, "-" is handed to the option as plain text.
	if (!fInfos.fValuesFromStandardInputAllowed || !value.EqualToUSASCIICString("-"))
		return option.AppendArgument(*this, value);
	if (!fInfos.fStandardInputRead)
	{
		if (!ReadStandardInput(fInfos.fStandardInput))
			return PrintArgumentError(VString("error: failed to read from stdin for option `") + option.GetName() + VString("`"));
		fInfos.fStandardInputRead = true;
	}
	return option.AppendArgument(*this, fInfos.fStandardInput);
}

int VCommandLineParser::_PrintHelp() const
{
	// Colour sequences are used only when standard output is a terminal.
	const std::string bytes = to_string(fInfos.HelpUsage(ProgramName(fInfos.fArguments), isatty(STDOUT_FILENO) == 1));
	fwrite(bytes.data(), 1, bytes.size(), stdout);
	fflush(stdout);
	return 2;
}

int VCommandLineParser::Parse()
{
	const std::vector<VString>& arguments = fInfos.fArguments;
	const int32 count = int32(arguments.size());
	if (count < 2)
		return 0;
	const VString unknown("error: unknown option `");
	const VString quote("`");
	// Index of the first argument not yet consumed as a value; it only ever grows during the
	// parse.
	int32 cursor = 1;
	bool optionsOpen = true;
	// The arguments taken as values: a negative number among them is no option.
	std::vector<bool> taken;
	try
	{
		taken.assign(size_t(count), false);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_MEMORY_FULL);
		return 1;
	}
	for (int32 i = 1; i < count; ++i)
	{
		const VString& argument = arguments[size_t(i)];
		if (optionsOpen && taken[size_t(i)] && IsOption(argument))
			continue;
		if (!optionsOpen || !IsOption(argument))
		{
			// Arguments below the cursor were already consumed as values of earlier options.
			if (i < cursor)
				continue;  // taken as a value already
			cursor = i;
			if (fInfos.fPositional == nullptr)
				return PrintArgumentError(unknown + argument + quote);
			if (_AppendValue(*fInfos.fPositional, argument) != 0)
				return 1;
			continue;
		}
		if (argument.EqualToUSASCIICString("--"))
		{
			optionsOpen = false;
			continue;
		}
		if (argument.GetUniChar(2) == u'-')
		{
			// For "--out=a.txt" the name is "out=a.txt", equal is 4, the value is GetSubString(5,
			// 5) = "a.txt" and Truncate(3) leaves "out".
			VString name = argument.GetSubString(3, argument.GetLength() - 2);
			const int32 equal = name.FindUniChar(u'=');
			if (equal > 0)
			{
				const VString value = name.GetSubString(equal + 1, name.GetLength() - equal);
				name.Truncate(equal - 1);
				cursor = std::max(cursor, i + 1);
				const StOptionsInfos::Registration* registration = fInfos.FindLong(name);
				if (registration == nullptr)
				{
					// The automatic help applies only when no option is registered as "help", and
					// it takes no value.
					if (name.EqualToUSASCIICString("help"))
						return PrintArgumentError(VString("error: invalid value for option  `help`"));
					return PrintArgumentError(unknown + name + quote);
				}
				if (!registration->fRequiresValue)
					return PrintArgumentError(VString("error: a value for option `") + name + VString("` is not required"));
				// An inline value also follows the standard-input rule, so "--name=-" can read
				// standard input.
				if (_AppendValue(*registration->fOption, value) != 0)
					return 1;
				continue;
			}
			const StOptionsInfos::Registration* registration = fInfos.FindLong(name);
			if (registration == nullptr)
			{
				if (name.EqualToUSASCIICString("help"))
					return _PrintHelp();
				return PrintArgumentError(unknown + name + quote);
			}
			if (!registration->fRequiresValue)
			{
				registration->fOption->SetFlag();
				continue;
			}
			VString value;
			// The value is handed to the option only after one was found.
			if (!_TakeNextValue(*registration->fOption, i, cursor, taken, value) || _AppendValue(*registration->fOption, value) != 0)
				return 1;
			continue;
		}
		// Checked after long options because these names begin with a single '-'; the argument
		// after it is skipped too.
		if (IsSystemArgument(argument))
		{
			++i;
			continue;
		}
		// Reached by "-" alone while options are still open.
		if (argument.GetLength() == 1)
			return PrintArgumentError(VString("error: missing short option `") + argument + quote);
		// Each unit after the '-' is its own short name, so in "-n5" the '5' is looked up as
		// another option, not taken as n's value.
		for (int32 pos = 2; pos <= argument.GetLength(); ++pos)
		{
			const UniChar name = argument.GetUniChar(pos);
			const StOptionsInfos::Registration* registration = fInfos.FindShort(name);
			if (registration == nullptr)
			{
				// '?' and 'h' print help only when no option is registered under them.
				if (name == u'?' || name == u'h')
					return _PrintHelp();
				return PrintArgumentError(unknown + ShortOptionText(argument, pos) + quote);
			}
			if (!registration->fRequiresValue)
			{
				registration->fOption->SetFlag();
				continue;
			}
			VString value;
			if (!_TakeNextValue(*registration->fOption, i, cursor, taken, value) || _AppendValue(*registration->fOption, value) != 0)
				return 1;
		}
	}
	return 0;
}

}  // namespace velk
