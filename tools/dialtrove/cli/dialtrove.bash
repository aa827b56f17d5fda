# Bash completion for dialtrove: verbs, options, the channels that have a publisher (from
# 'dialtrove channels'), the names of the controls that set takes (from 'dialtrove list', at the
# channel's own capacity unless --capacity is given; read-only controls left out) and preset
# names (from 'dialtrove preset list'). Source it, or install it as
# /usr/share/bash-completion/completions/dialtrove.

# The values of one JSON member ("name") in what a verb printed, one per line.
_dialtrove_json_names() {
    grep -o '"name":"[^"]*"' | sed -e 's/^"name":"//' -e 's/"$//'
}

# The names of the controls that 'dialtrove list --json' printed and that set takes: an int's
# named options (objects inside "options") and read-only controls left out.
_dialtrove_settable_names() {
    sed -e 's/"options":\[[^]]*\]//g' -e 's/},{/}\n{/g' | grep -v '"read_only":true' | _dialtrove_json_names
}

# The --capacity given on the command line so far, else the capacity channel $1 was made with
# (from 'dialtrove channels --json'), as options for the helper commands.
_dialtrove_capacity() {
    local i
    for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        if [[ ${COMP_WORDS[i]} == --capacity ]]; then
            printf -- '--capacity\n%s\n' "${COMP_WORDS[i + 1]}"
            return
        fi
    done
    [[ -n $1 ]] || return
    local made
    made=$("${COMP_WORDS[0]}" channels --json 2>/dev/null | sed -e 's/},{/}\n{/g' |
        grep -F "\"name\":\"$1\"," | grep -o '"capacity_max":[0-9]*' | head -n 1)
    [[ -n $made ]] && printf -- '--capacity\n%s\n' "${made#*:}"
}

# Offers the lines of $1 that begin with the word being completed, each a word of its own.
_dialtrove_offer() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$1" -- "$2"))
}

_dialtrove() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local verbs="publish list get set watch channels save load preset serve oscquery midi mqtt demo"
    local tool=${COMP_WORDS[0]}

    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$verbs --help --version" -- "$cur"))
        return
    fi
    local verb=${COMP_WORDS[1]}
    # Where the channel name stands: after the verb, or after the preset action.
    local channel_at=2 action=""
    if [[ $verb == preset ]]; then
        channel_at=3
        action=${COMP_WORDS[2]}
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W "save load list delete" -- "$cur"))
            return
        fi
    fi

    case $prev in
        --from | --map)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --capacity | --interval | --listen | --osc-port | --port | --output)
            return
            ;;
        --encoder)
            COMPREPLY=($(compgen -W "absolute relative-twos relative-offset" -- "$cur"))
            return
            ;;
        --api)
            COMPREPLY=($(compgen -W "jack alsa" -- "$cur"))
            return
            ;;
        --learn)
            # The controls of the channel named before it that a knob can drive.
            [[ $verb == midi && $COMP_CWORD -gt 3 ]] || return
            _dialtrove_offer "$("$tool" list "${COMP_WORDS[2]}" $(_dialtrove_capacity "${COMP_WORDS[2]}") --json \
                2>/dev/null | _dialtrove_settable_names)" "$cur"
            return
            ;;
    esac

    local options="--help --capacity"
    case $verb in
        publish) options+=" --from --interval --once --report --resume" ;;
        list | get) options+=" --json" ;;
        set) options+=" --clamp" ;;
        watch) options+=" --json --wait --interval" ;;
        channels) options="--help --json --all" ;;
        load) options+=" --clamp" ;;
        preset) [[ $action == load ]] && options+=" --clamp" ;;
        serve) options+=" --listen --interval" ;;
        oscquery) options="--help --listen --osc-port --interval --zeroconf" ;;
        midi) options="--help --port --output --no-feedback --map --learn --encoder --api --list-ports --interval" ;;
        mqtt) options="--help --broker --user --password-file --ca --cert --key --device --group --prefix --interval --forget" ;;
        demo) options="--help --capacity --pause" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    [[ $verb == channels || $verb == demo ]] && return

    # Positional words after the verb, options and their values left out, and the controls that
    # assignments on the line already name. Bash splits "gain=1" into "gain", "=" and "1" where
    # "=" breaks words (its default), and leaves it whole where it does not.
    local i positional=0 channel="" named=" "
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --capacity | --interval | --from | --listen | --osc-port | --port | --output | --map | --learn | --encoder | \
                --api | --broker | --user | --password-file | --ca | --cert | --key | --device | --group | --prefix | \
                --forget) ((i++)) ;;
            -*) ;;
            *)
                ((positional++))
                ((positional == channel_at - 1)) && channel=${COMP_WORDS[i]}
                if [[ ${COMP_WORDS[i]} == ?*=* ]]; then
                    named+="${COMP_WORDS[i]%%=*} "
                elif ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i + 1]} == = ]]; then
                    named+="${COMP_WORDS[i]} "
                fi
                ;;
        esac
    done
    local place=$((positional + 2))

    # serve, oscquery and mqtt take any number of channels.
    if ((place == channel_at)) || [[ $verb == serve || $verb == oscquery || $verb == mqtt ]]; then
        # publish names a new channel; every other verb one that has a publisher.
        [[ $verb == publish ]] && return
        _dialtrove_offer "$("$tool" channels --json 2>/dev/null | _dialtrove_json_names)" "$cur"
        return
    fi
    case $verb in
        set)
            # NAME= for each published control not named yet (naming one twice is refused); the
            # value follows without a blank.
            local names name offered=""
            names=$("$tool" list "$channel" $(_dialtrove_capacity "$channel") --json 2>/dev/null | _dialtrove_settable_names)
            for name in $names; do
                [[ $named == *" $name "* ]] || offered+="$name="$'\n'
            done
            _dialtrove_offer "$offered" "$cur"
            compopt -o nospace 2>/dev/null
            ;;
        save | load)
            ((place == channel_at + 1)) && COMPREPLY=($(compgen -f -- "$cur"))
            ;;
        preset)
            if ((place == channel_at + 1)) && [[ $action == load || $action == delete ]]; then
                _dialtrove_offer "$("$tool" preset list "$channel" $(_dialtrove_capacity "$channel") 2>/dev/null)" "$cur"
            fi
            ;;
    esac
}

complete -F _dialtrove dialtrove
