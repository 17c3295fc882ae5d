# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for namekeep                               -*- shell-script -*-
#
# The first word picks the front end: a subcommand (backup, restore, list,
# verify, undo, info, rescue) completes its own options and files for IMAGE and FILE;
# anything else is the host options followed by the DOS command line, whose
# slash options complete wherever a word begins with "/".
# Words are taken as bash splits them, so "--image=F" arrives as "--image",
# "=", "F" and "--drive C=F" as "--drive", "C", "=", "F": the word after
# the "=" is the one completed. Uses _filedir of the bash-completion package
# when it is loaded, and plain compgen otherwise.

_namekeep_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

# The option whose value is being completed: the word before, or the one
# before an "=" ("--image=F"); "--drive" for "--drive X=F".
_namekeep_option()
{
    option=$prev
    if [[ $prev == = ]] && ((cword >= 2)); then
        option=${words[cword - 2]}
        if [[ $option == [A-Za-z] && ${words[cword - 3]-} == --drive ]]; then
            option=--drive=
        fi
    fi
}

_namekeep_words()
{
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$1" -- "$cur"))
}

# The DOS code pages --codepage takes.
_namekeep_codepages="437 737 775 850 852 855 857 860 861 862 863 864 865 866 869 874 932 936 949 950"

# The Linux subcommands: $1 is the subcommand, $2 the index of its word.
_namekeep_subcommand()
{
    local command=$1 first=$2
    # Every subcommand takes -q, -v, -h and --version; list takes no
    # --partition or --offset, undo no --no-recurse or --skip.
    local common="--codepage -q --quiet -v --verbose -h --help --version"
    local volume="--partition --offset" walk="--no-recurse --skip"
    local options
    case $command in
        backup) options="-o --output -y --yes $volume $walk $common" ;;
        restore) options="-f --file -y --yes --ask --no-times --dry-run --undo-file $volume $walk $common" ;;
        list) options="--json $walk $common" ;;
        verify) options="-f --file --json $volume $walk $common" ;;
        undo) options="$volume $common" ;;
        info) options="--json $volume $common" ;;
        rescue) options="-o --output -y --yes --dry-run --undo-file --json $volume $walk $common" ;;
        *) return ;;
    esac

    local option
    _namekeep_option
    case $option in
        -o | --output | -f | --file | --undo-file)
            _namekeep_files
            return
            ;;
        --partition)
            _namekeep_words "1 2 3 4 5 6 7 8"
            return
            ;;
        --codepage)
            _namekeep_words "$_namekeep_codepages"
            return
            ;;
        --offset | --skip)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        _namekeep_words "$options"
        return
    fi

    # Count the positional arguments before the word being completed, so
    # that IMAGE and FILE complete as files and a PATH inside the volume
    # (which no host file can name) completes as nothing.
    local i positional=0
    for ((i = first + 1; i < cword; i++)); do
        case ${words[i]} in
            -o | --output | -f | --file | --undo-file | --partition | --offset | --skip | --codepage)
                [[ ${words[i + 1]-} == = ]] && ((i++))
                ((i++))
                ;;
            -* | =) ;;
            *) ((positional++)) ;;
        esac
    done
    case $command:$positional in
        backup:0 | restore:0 | verify:0 | list:0 | undo:0 | undo:1 | info:0 | rescue:0)
            _namekeep_files
            ;;
    esac
}

# The host options and, after them, the DOS command line.
_namekeep_dos()
{
    local host="-i --image --drive --host-drive --cd --memory --country --codepage --dos-mode
        --dry-run --undo-file --undo -h --help --version --"
    local dos="/f /force /l /nr /nt /p /r /s /v /d"

    local i dosStart=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -i | --image | --drive | --host-drive | --cd | --memory | --country | --codepage | --undo-file | --undo)
                [[ ${words[i + 1]-} == = ]] && ((i++))
                ((i++))
                # The value of --drive and --cd holds "=" and ":" of its own.
                while [[ ${words[i + 1]-} == [=:] ]]; do ((i += 2)); done
                ;;
            --)
                dosStart=$((i + 1))
                break
                ;;
            -*) ;;
            *)
                dosStart=$i
                break
                ;;
        esac
    done

    if ((dosStart == 0)); then
        local option
        _namekeep_option
        case $option in
            -i | --image | --undo-file | --undo | --drive=)
                _namekeep_files
                return
                ;;
            --drive)
                # The drive letter and "=" come first; then the path.
                return
                ;;
            --country)
                _namekeep_words "1 33 44 49 81"
                return
                ;;
            --codepage)
                _namekeep_words "$_namekeep_codepages"
                return
                ;;
            --host-drive | --cd | --memory)
                return
                ;;
        esac
        if [[ $cur == -* ]]; then
            _namekeep_words "$host"
        elif [[ $cur == /* ]]; then
            _namekeep_words "$dos"
        elif ((cword == 1)); then
            _namekeep_words "backup restore list verify undo info rescue"
        fi
        return
    fi

    case $prev in
        /[fFdD])
            _namekeep_files
            return
            ;;
    esac
    if [[ $cur == /* ]]; then
        _namekeep_words "$dos"
    fi
}

_namekeep()
{
    local words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # Right after an "=" bash's word is the "=" itself, while readline
    # completes the empty text after it: complete an empty word there.
    if [[ $cur == = ]]; then
        words=("${words[@]:0:cword+1}" "" "${words[@]:cword+1}")
        ((cword++))
        prev== cur=
    fi
    _namekeep_dispatch
}

_namekeep_dispatch()
{
    case ${words[1]} in
        backup | restore | list | verify | undo | info | rescue)
            if ((cword > 1)); then
                _namekeep_subcommand "${words[1]}" 1
                return
            fi
            ;;
    esac
    _namekeep_dos
}
complete -F _namekeep namekeep

# ex: filetype=sh
