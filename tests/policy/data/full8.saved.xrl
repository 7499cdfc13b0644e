{
    "blacklist": [
        {
            "description": "",
            "values": [
                "08",
                "06",
                "50",
                "*",
                "*",
                "*",
                ""
            ]
        },
        {
            "description": "<b>not bold</b>",
            "values": [
                "*",
                "*",
                "*",
                "abcd",
                "EF01",
                "*",
                "*"
            ]
        },
        {
            "description": "bluetooth",
            "values": [
                "e0",
                "01",
                "01",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "description": "all ones",
            "values": [
                "ff",
                "ff",
                "ff",
                "ffff",
                "ffff",
                "ffff",
                "*"
            ]
        },
        {
            "description": "zeros",
            "values": [
                "00",
                "00",
                "00",
                "0000",
                "0000",
                "0000",
                "0"
            ]
        }
    ],
    "channelCount": 8,
    "whitelist": [
        {
            "channels": [
                true,
                true,
                true,
                true,
                true,
                true,
                true,
                true
            ],
            "description": "anything",
            "values": [
                "*",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                false,
                false,
                false,
                false,
                false,
                false,
                false,
                true
            ],
            "description": "Ünïcode \"quoted\"",
            "values": [
                "0e",
                "Ff",
                "1",
                "46d",
                "C07A",
                "0110",
                "SN-x"
            ]
        },
        {
            "channels": [
                false,
                false,
                false,
                false,
                false,
                false,
                false,
                false
            ],
            "description": "nothing mapped",
            "values": [
                "3",
                "*",
                "*",
                "*",
                "*",
                "*",
                "*"
            ]
        },
        {
            "channels": [
                true,
                false,
                true,
                false,
                true,
                false,
                true,
                false
            ],
            "description": "odd texts",
            "values": [
                "AB",
                "00",
                "0",
                "2345",
                "*",
                "*",
                "0123456789abcdefghijklmnopqrstuv"
            ]
        },
        {
            "channels": [
                false,
                true,
                false,
                true,
                false,
                true,
                false,
                true
            ],
            "description": "",
            "values": [
                "09",
                "00",
                "02",
                "FFFF",
                "0",
                "ffff",
                "Serial-9"
            ]
        }
    ]
}
