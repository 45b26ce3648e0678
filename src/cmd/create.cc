// orvex::create tensorName option value ?option value ...?
//
// Makes a tensor from exactly one shape source (-size, -initial, -initfile,
// -initchannel, -copy, -like, -mapfile) and registers it as a command.  The name
// #auto stands for a fresh name, which becomes the result.  No failure
// leaves a command or storage behind.
#include <atomic>
#include <cstring>

#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "io/channel_io.h"
#include "io/csv.h"
#include "io/npy.h"

using namespace orvex;

namespace {

int CreateUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord) {
    return SetMsg(interp, Err::Usage, "usage: \n\t", cmdWord, " tensorname ?opts?",
                  "\nwhere legal options are:\n", "\t-type tensor_type\n", "\t-size <vector>\n",
                  "\t-initial <init_value_matrix>\n", "\t-initfile <file_name>\n",
                  "You must use exactly one -size, -initial, or -initfile option");
}

// Owns the new record until the command takes it.
struct RecordOwner {
    Tensor *t = nullptr;
    ~RecordOwner() { FreeTensor(t); }
};

// The name that holds the tensor's command name until the command is made:
// the word given, or a fresh name for #auto.
struct NameOwner {
    Tcl_Obj *obj = nullptr;
    ~NameOwner() {
        if (obj) Tcl_DecrRefCount(obj);
    }
};

// A name for #auto that no command has, looked up as a named create looks
// up its name (in the current namespace, then the global one).
Tcl_Obj *FreshName(Tcl_Interp *interp) {
    static std::atomic<unsigned long long> counter{0};
    for (;;) {
        Tcl_Obj *name = MakeMsg("tensor", static_cast<long long>(++counter));
        Tcl_IncrRefCount(name);
        if (!CommandExists(interp, Tcl_GetString(name))) return name;
        Tcl_DecrRefCount(name);
    }
}

enum class Source { None, Size, Initial, File, Channel, Copy, Like, Reading, Map };

// Shape sources that take their shape from another tensor.
bool FromTensor(Source s) { return s == Source::Copy || s == Source::Like; }

// Fills t from the tensor src: its shape, its type unless -type was given,
// and with values its elements, converted to t's type when that differs.
int FillFromTensor(Tcl_Interp *interp, Tensor *t, const Tensor *src, bool typeGiven, bool values) {
    if (!typeGiven) t->type = src->type;
    t->order = src->order;
    for (int d = 0; d < src->order; d++) t->dims[d] = src->dims[d];
    if (values && t->type == src->type) {
        if (AllocDataUninitialised(interp, t) != TCL_OK) return TCL_ERROR;
        const size_t bytes = static_cast<size_t>(ElementCount64(t->order, t->dims)) * ElemSize(t->type);
        if (t->data && src->data) std::memcpy(t->data, src->data, bytes);
        return TCL_OK;
    }
    if (Orvex_AllocData(interp, t) != TCL_OK) return TCL_ERROR;
    if (!values) return TCL_OK;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    WholeBounds(src, lo, hi);
    return OrvexCopySection(interp, t, lo, hi, src, lo, hi);
}

// The options: "-type" (no shape source, marked Source::None), then the
// shape sources, each with the message for a missing value.
struct Option {
    const char *word;
    Source source;
    const char *missing;
};
const Option options[] = {
    {"-type", Source::None, nullptr},
    {"-size", Source::Size, "-size must be followed by an array of numbers"},
    {"-initial", Source::Initial, "-initial must be followed by an array of numbers"},
    {"-initfile", Source::File, "-initfile must be followed by a file name"},
    {"-initchannel", Source::Channel, "-initchannel must be followed by a channel name"},
    {"-copy", Source::Copy, "-copy must be followed by a tensor name"},
    {"-like", Source::Like, "-like must be followed by a tensor name"},
    // How -initfile and -initchannel read their data (Source::Reading).
    {"-format", Source::Reading, "-format must be followed by a file format"},
    {"-separator", Source::Reading, "-separator must be followed by a character"},
    {"-skip", Source::Reading, "-skip must be followed by a number of lines"},
    {"-samples", Source::Reading, "-samples must be followed by scaled or raw"},
    {"-mapfile", Source::Map, "-mapfile must be followed by a file name"},
};

// The words of -format: the formats that are not found by their magic.
struct ReadFormat {
    const char *word;
};
const ReadFormat readFormats[] = {{"csv"}};

// The words of -samples: how an image's samples are read.
struct SamplesWord {
    const char *word;
    Samples samples;
};
const SamplesWord samplesWords[] = {{"scaled", Samples::kScaled}, {"raw", Samples::kRaw}};

// The reading options given: -format, -separator, -skip and -samples.
struct Reading {
    const ReadFormat *format = nullptr;
    CsvOptions csv;
    const char *csvOption = nullptr;  // the first of -separator and -skip given
    const SamplesWord *samples = nullptr;
};

// Takes the value of -format, -separator, -skip or -samples.
int ReadingOption(Tcl_Interp *interp, const char *word, Tcl_Obj *value, Reading *r) {
    if (std::strcmp(word, "-samples") == 0) {
        r->samples = FindWord(samplesWords, value);
        if (r->samples) return TCL_OK;
        return SetMsg(interp, Err::Value, "Unknown value \"", value, "\" for -samples: must be scaled or raw");
    }
    if (std::strcmp(word, "-format") == 0) {
        r->format = FindWord(readFormats, value);
        if (r->format) return TCL_OK;
        Tcl_Obj *msg = MakeMsg("Unknown file format \"", value, "\" for -format: must be ");
        for (size_t k = 0; k < sizeof readFormats / sizeof readFormats[0]; k++)
            Tcl_AppendStringsToObj(msg, k ? ", " : "", readFormats[k].word, (char *)nullptr);
        Tcl_SetObjResult(interp, msg);
        return SetCode(interp, Err::Value);
    }
    if (!r->csvOption) r->csvOption = word;
    if (std::strcmp(word, "-separator") == 0) {
        Tcl_Size len;
        const char *s = Tcl_GetStringFromObj(value, &len);
        if (len != 1 || !CsvSeparatorOk(static_cast<unsigned char>(s[0])))
            return SetMsg(interp, Err::Value, "-separator must be one ASCII character other than a double quote "
                          "or a line end, not \"", value, "\"");
        r->csv.separator = s[0];
        return TCL_OK;
    }
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return TCL_ERROR;
    if (n < 0) return SetMsg(interp, Err::Value, "-skip must be a number of lines, not ", n);
    r->csv.skip = n;
    return TCL_OK;
}

// TCL_ERROR with the message when a tensor or another command has the name.
int NameTaken(Tcl_Interp *interp, const char *name) {
    if (FindTensor(interp, name)) return SetMsg(interp, Code(Err::Exists, name), "A tensor named \"", name, "\" already exists");
    if (CommandExists(interp, name)) return SetMsg(interp, Code(Err::Exists, name), "A command named \"", name, "\" already exists");
    return TCL_OK;
}

}  // namespace

extern "C" int CreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 4) return CreateUsage(interp, objv[0]);
    NameOwner nameOwner;
    const bool autoName = std::strcmp(Tcl_GetString(objv[1]), "#auto") == 0;
    nameOwner.obj = autoName ? FreshName(interp) : objv[1];
    if (!autoName) Tcl_IncrRefCount(nameOwner.obj);
    const char *name = Tcl_GetString(nameOwner.obj);
    if (NameTaken(interp, name) != TCL_OK) return TCL_ERROR;

    RecordOwner owner;
    owner.t = static_cast<Tensor *>(static_cast<void *>(Tcl_AttemptAlloc(sizeof(Tensor))));
    if (!owner.t) return SetMsg(interp, Err::Memory, "Out of storage");
    Tensor *t = owner.t;
    std::memset(t, 0, sizeof(Tensor));
    t->type = TENSOR_DOUBLE;
    t->order = -1;
    t->data = nullptr;

    static const char *const shapeOnce =
        "only one of -size, -initial, -initfile, and -initchannel may be used in a single tensor command";
    static const char *const shapeOnceAll = "only one of -size, -initial, -initfile, -initchannel, -copy, and "
                                            "-like may be used in a single tensor command";
    Source source = Source::None;
    Tcl_Obj *sourceObj = nullptr;
    bool typeGiven = false;
    Reading reading;
    bool readOnly = false;
    for (int i = 2; i < objc; i += 2) {
        // The one option without a value.
        if (std::strcmp(Tcl_GetString(objv[i]), "-readonly") == 0) {
            readOnly = true;
            i--;
            continue;
        }
        const Option *opt = FindWord(options, objv[i]);
        if (!opt) return SetMsg(interp, Err::Value, "Unknown option \"", objv[i], "\"");
        bool hasValue = i + 1 < objc;
        if (opt->source == Source::None) {  // -type
            if (!hasValue) {
                Tcl_Obj *msg = Tcl_NewStringObj("-type must be followed by one of:\n", -1);
                for (int c = 0; tensor_type_trans[c]; c++)
                    Tcl_AppendStringsToObj(msg, "\t", tensor_type_trans[c], "\n", (char *)nullptr);
                Tcl_SetObjResult(interp, msg);
                return SetCode(interp, Err::Usage);
            }
            int type;
            if (Tcl_GetIndexFromObjStruct(interp, objv[i + 1], tensor_type_trans, sizeof(char *),
                                          "Unknown tensor type", TCL_EXACT, &type) != TCL_OK)
                return TCL_ERROR;
            t->type = type;
            typeGiven = true;
            continue;
        }
        if (opt->source == Source::Reading) {
            if (!hasValue) return SetMsg(interp, Err::Usage, opt->missing);
            if (ReadingOption(interp, opt->word, objv[i + 1], &reading) != TCL_OK) return TCL_ERROR;
            continue;
        }
        const Source s = opt->source;
        if (s == Source::Map && Tcl_IsSafe(interp)) return NotInSafeInterp(interp, "-mapfile");
        if (source != Source::None && (source == Source::Map || s == Source::Map))
            return SetMsg(interp, Err::Usage, "-mapfile cannot be used with another of -size, -initial, -initfile, "
                                              "-initchannel, -copy and -like");
        if (source != Source::None)
            return SetMsg(interp, Err::Usage, FromTensor(source) || FromTensor(s) ? shapeOnceAll : shapeOnce);
        if (!hasValue) return SetMsg(interp, Err::Usage, opt->missing);
        if (s == Source::Size && OrvexGetDims(interp, objv[i + 1], &t->order, t->dims) != TCL_OK)
            return TCL_ERROR;
        source = s;
        sourceObj = objv[i + 1];
    }

    // A tensor file gives its own element type and an image "byte" unless
    // its samples are read raw, in the type of -type; a .npy file's values
    // convert to the type of -type when it was given.
    const int npyType = typeGiven ? t->type : -1;
    // A table has no magic: it is read as the format given.
    const bool fromData = source == Source::File || source == Source::Channel;
    if (reading.format && !fromData && source != Source::None)
        return SetMsg(interp, Err::Usage, "-format is only accepted with -initfile or -initchannel");
    if (reading.csvOption && !reading.format && source != Source::None)
        return SetMsg(interp, Err::Usage, reading.csvOption, " is only accepted with -format csv");
    if (reading.samples && !fromData && source != Source::None)
        return SetMsg(interp, Err::Usage, "-samples is only accepted with -initfile or -initchannel");
    if (reading.samples && reading.format)
        return SetMsg(interp, Err::Usage, "-samples is only accepted for images, not with -format csv");
    const Samples samples = reading.samples ? reading.samples->samples : Samples::kScaled;
    reading.csv.type = t->type;
    if (readOnly && source != Source::Map)
        return SetMsg(interp, Err::Usage, "-readonly is only accepted with -mapfile");
    switch (source) {
    case Source::None:
    case Source::Reading:  // never a shape source
        return SetMsg(interp, Err::Usage,
                      "tensor command must have exactly one -size, -initial, -initfile, or -initchannel option");
    case Source::Size:
        if (Orvex_AllocData(interp, t) != TCL_OK) return TCL_ERROR;
        break;
    case Source::Initial:
        if (OrvexGet(interp, sourceObj, t) != TCL_OK) return TCL_ERROR;
        break;
    case Source::File: {
        if (Tcl_IsSafe(interp)) return NotInSafeInterp(interp, "-initfile");
        Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, sourceObj, "r", 0);
        if (!chan) return SetMsg(interp, IoCode(), "Could not read file \"", sourceObj, "\"");
        int code = reading.format ? ReadCsvChannel(interp, t, chan, reading.csv)
                                  : ReadTensorChannel(interp, t, chan, npyType, samples);
        Tcl_Close(nullptr, chan);
        if (code != TCL_OK) {
            t->data = nullptr;  // a failed read leaves no storage
            return TCL_ERROR;
        }
        break;
    }
    case Source::Channel: {
        int mode;
        Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(sourceObj), &mode);
        if (!chan) return SetMsg(interp, Code(Err::NotFound, sourceObj), "\"", sourceObj, "\" is not an open I/O channel");
        if (!(mode & TCL_READABLE)) return SetMsg(interp, Err::Io, "channel \"", sourceObj, "\" is not open for reading");
        int code = reading.format ? ReadCsvChannel(interp, t, chan, reading.csv)
                                  : ReadTensorChannel(interp, t, chan, npyType, samples);
        if (code != TCL_OK) {
            t->data = nullptr;
            return TCL_ERROR;
        }
        break;
    }
    case Source::Map:
        if (MapNpy(interp, t, sourceObj, readOnly, npyType) != TCL_OK) return TCL_ERROR;
        break;
    case Source::Copy:
    case Source::Like: {
        const Tensor *src = FindTensor(interp, sourceObj);
        if (!src) return NoSuchTensor(interp, sourceObj);
        if (FillFromTensor(interp, t, src, typeGiven, source == Source::Copy) != TCL_OK) return TCL_ERROR;
        break;
    }
    }
    // Reading a file or a channel runs the scripts of its handlers, which
    // may have made a command of that name meanwhile: it is left alone.
    if (NameTaken(interp, name) != TCL_OK) return TCL_ERROR;
    // An interpreter deleted meanwhile takes no new command.
    if (!Tcl_CreateObjCommand(interp, name, OrvexObjCmd, t, DeleteTensor))
        return SetMsg(interp, Err::Changed, "attempt to call eval in deleted interpreter");
    owner.t = nullptr;
    if (autoName) Tcl_SetObjResult(interp, nameOwner.obj);
    return TCL_OK;
}
