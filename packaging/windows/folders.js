// The folders above the one phonebook is installed into that the install
// made, and their removal with the product. Windows Installer removes the
// folder it installs into, but knows nothing of the ones above a folder
// given on the command line (INSTALLDIR=C:\Tools\pb makes C:\Tools where
// there is none); and nothing the user had there before is removed. Run by
// Windows Installer's script host (phonebook.wxs), with its Session.

// Folder paths, a separator no path can hold between them.
var separator = "|";

function same(a, b) {
    return a.toLowerCase() === b.toLowerCase();
}

// At a first install given a folder (INSTALLDIR=...), before the launch
// conditions: whether it is a whole path, from a drive (C:\...) or a share
// (\\server\share...), with either slash; FOLDERNOTFULL set where it is not,
// which refuses it (a relative one would be taken from wherever msiexec was
// started). A whole one is written as Windows has it, backslashes and no .,
// .. or empty names left, into INSTALLDIR and so into what is kept of it:
// the folders found above it are then those the install makes, and no
// folder the path only names (C:\D3 of C:\D3\..\D4\pb) is taken for one.
// (Not through FileSystemObject's GetAbsolutePathName, which Wine's cuts at
// the first folder that is not there yet.)
function SettleFolderGiven() {
    var given = Session.Property("CMDLINE_INSTALLDIR").replace(/\//g, "\\");
    var root = /^[A-Za-z]:\\/.test(given) ? given.substring(0, 2)
                                           : (/^\\\\[^\\]+\\[^\\]+/.exec(given) || [""])[0];
    if (root === "") {
        Session.Property("FOLDERNOTFULL") = "1";
        return 1;
    }
    var names = given.substring(root.length).split("\\");
    var folder = [];
    for (var i = 0; i < names.length; ++i) {
        if (names[i] === "..")
            folder.pop();
        else if (names[i] !== "" && names[i] !== ".")
            folder.push(names[i]);
    }
    var whole = root + "\\" + folder.join("\\");
    Session.Property("CMDLINE_INSTALLDIR") = whole;
    Session.Property("INSTALLDIR") = whole;
    return 1;
}

// At a first install, once the folder is settled: each folder above it that
// is not there yet, or that an install before this one made (NEWPARENTS, as
// it kept them), the nearest first, into NEWPARENTS, which the component
// Folder keeps for the removal.
function RecordNewParents() {
    var files = new ActiveXObject("Scripting.FileSystemObject");
    var folder = Session.Property("INSTALLDIR").replace(/\\+$/, "");
    var kept = Session.Property("NEWPARENTS").split(separator);
    var made = [];
    for (var parent = files.GetParentFolderName(folder); parent;
         parent = files.GetParentFolderName(parent)) {
        var ours = !files.FolderExists(parent);
        for (var i = 0; !ours && i < kept.length; ++i)
            ours = kept[i] !== "" && same(kept[i], parent);
        if (ours)
            made.push(parent);
    }
    Session.Property("NEWPARENTS") = made.join(separator);
    return 1;
}

// At the removal, after the files and the folder they were in: each folder
// that the install made above it, the nearest first, where it is empty.
function RemoveNewParents() {
    var files = new ActiveXObject("Scripting.FileSystemObject");
    var made = Session.Property("CustomActionData").split(separator);
    for (var i = 0; i < made.length; ++i) {
        if (made[i] === "" || !files.FolderExists(made[i]))
            continue;
        // (DeleteFolder would take what the folder holds too: only an
        // empty one is given to it.)
        var folder = files.GetFolder(made[i]);
        if (folder.Files.Count === 0 && folder.SubFolders.Count === 0)
            files.DeleteFolder(made[i], false);
    }
    return 1;
}
